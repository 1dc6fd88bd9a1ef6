#!/usr/bin/python3
"""A stand-in for the desktop portal's GlobalShortcuts service, on the session bus it is started
with: fake_portal.py [--refuse]. Answers CreateSession and BindShortcuts with Response signals as
the portal does (--refuse answers the binding with response 2), and offers the tests a control
interface, org.gleamboard.FakePortal: Press(s id) sends Activated for that shortcut, and Bound()
tells which shortcuts were asked for, with their preferred triggers. Prints "ready" once it owns
its name."""
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.gleamboard.FakePortal">
    <method name="Press">
      <arg type="s" name="id" direction="in"/>
    </method>
    <method name="Bound">
      <arg type="a(ss)" name="shortcuts" direction="out"/>
    </method>
  </interface>
</node>
"""

refuse = "--refuse" in sys.argv
sessions = {}  # session path -> bound shortcut ids
bound = []  # (id, preferred trigger)


def request_path(sender, token):
    return f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"


def respond(connection, path, code, results):
    # The portal answers after the call has returned its handle.
    def send():
        connection.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))
        return False
    GLib.timeout_add(50, send)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "CreateSession":
        options = params.unpack()[0]
        session = f"{PATH}/session/{sender[1:].replace('.', '_')}/{options.get('session_handle_token', 's')}"
        handle = request_path(sender, options.get("handle_token", "t"))
        sessions[session] = []
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        respond(connection, handle, 0, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _parent, options = params.unpack()
        handle = request_path(sender, options.get("handle_token", "t"))
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if refuse or session not in sessions:
            respond(connection, handle, 2, {})
            return
        answered = []
        for shortcut_id, properties in shortcuts:
            bound.append((shortcut_id, properties.get("preferred_trigger", "")))
            sessions[session].append(shortcut_id)
            answered.append((shortcut_id, {"description": GLib.Variant("s", properties.get("description", "")),
                                           "trigger_description": GLib.Variant("s", properties.get("preferred_trigger", ""))}))
        respond(connection, handle, 0, {"shortcuts": GLib.Variant("a(sa{sv})", answered)})
    elif method == "Press":
        shortcut_id = params.unpack()[0]
        for session, ids in sessions.items():
            if shortcut_id in ids:
                connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                       GLib.Variant("(osta{sv})", (session, shortcut_id, 0, {})))
        invocation.return_value(None)
    elif method == "Bound":
        invocation.return_value(GLib.Variant("(a(ss))", (bound,)))


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, on_property, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
