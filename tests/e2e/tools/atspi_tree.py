# Prints, as JSON, the accessibility tree that the application named on the command line shows
# over AT-SPI: each object's role, name and depth, and whether it is selected or focused.
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

out = []


def walk(obj, depth):
    try:
        states = obj.get_state_set()
        out.append({'role': obj.get_role_name(), 'name': obj.get_name(), 'depth': depth,
                    'selected': states.contains(Atspi.StateType.SELECTED),
                    'focused': states.contains(Atspi.StateType.FOCUSED)})
        count = obj.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = obj.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            walk(child, depth + 1)


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        walk(app, 0)
print(json.dumps(out))
