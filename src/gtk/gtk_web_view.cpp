#include "gtk/gtk_window.hpp"

// The webview side of a WebViewWindow: how the view is made, and what its signals report. Every answer
// (where the view may go, what its menu keeps, whether a message is trusted) is the host's; this
// only translates.
#include "gtk/compositing.hpp"
#include "gtk/gobject_ptr.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace gleam::gtk {

namespace {

constexpr std::string_view web_process_name = "WebKitWebProces"; // as the kernel keeps it, cut at 15

// The out-of-memory killer takes this program's web processes before it: a page is started again
// with its history, which the end of this process would lose.
void put_web_processes_first_for_oom_killer()
{
    struct Process {
        pid_t parent;
        std::string name;
    };
    std::map<pid_t, Process> processes;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto const name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (name) state ppid ...": the name may hold anything, up to the last ')'.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto const open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
            continue;
        processes[pid_t(std::stol(name))] = { pid_t(parent), line.substr(open + 1, close - open - 1) };
    }
    std::vector<pid_t> family { getpid() };
    for (std::size_t i = 0; i < family.size(); ++i)
        for (auto const& [pid, process] : processes)
            if (process.parent == family[i])
                family.push_back(pid);
    for (auto const pid : family) {
        auto const found = processes.find(pid);
        if (found == processes.end() || !found->second.name.starts_with(web_process_name))
            continue;
        auto const path = "/proc/" + std::to_string(pid) + "/oom_score_adj";
        std::string current;
        std::ifstream(path) >> current;
        if (current == "1000")
            continue;
        std::ofstream(path) << "1000\n"; // gone meanwhile, or not ours: nothing to do
    }
}

constexpr char const* message_handler = "gleamboard";

ports::ValueKind kind_of(JSCValue* value)
{
    using ports::ValueKind;
    if (!value || jsc_value_is_undefined(value))
        return ValueKind::Undefined;
    if (jsc_value_is_null(value))
        return ValueKind::Null;
    if (jsc_value_is_boolean(value))
        return ValueKind::Boolean;
    if (jsc_value_is_number(value))
        return ValueKind::Number;
    if (jsc_value_is_string(value))
        return ValueKind::String;
    if (jsc_value_is_array(value))
        return ValueKind::Array;
    if (jsc_value_is_function(value))
        return ValueKind::Other;
    if (jsc_value_is_object(value))
        return ValueKind::Object;
    return ValueKind::Other;
}

// Asks the engine, which sees the UTF-16, whether `value` passes `check` (a function of one
// argument that answers a boolean): converted to UTF-8 a string with an unpaired surrogate is
// silently cut at it.
bool engine_says(JSCValue* value, char const* check_source)
{
    JSCContext* context = jsc_value_get_context(value);
    GObjectPtr<JSCValue> check(jsc_context_evaluate(context, check_source, -1));
    if (!check || !jsc_value_is_function(check.get()))
        return false;
    GObjectPtr<JSCValue> answer(jsc_value_function_call(check.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    // An engine that cannot tell gets the value refused rather than altered.
    return answer && jsc_value_is_boolean(answer.get()) && jsc_value_to_boolean(answer.get());
}

// A function of one string: whether it holds only paired surrogates.
constexpr char const well_formed_source[] = "(s) => typeof s.isWellFormed === 'function' ? s.isWellFormed()"
                                            " : !/[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?:^|[^\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/.test(s)";

bool is_well_formed(JSCValue* string) { return engine_says(string, well_formed_source); }

// Whether every name of an object's own properties holds only paired surrogates.
bool names_well_formed(JSCValue* object)
{
    return engine_says(object, (std::string("(o) => Object.keys(o).every(") + well_formed_source + ")").c_str());
}

// As bytes with their length: a text may hold NULs.
std::string utf8_of(JSCValue* string)
{
    GBytesPtr bytes(jsc_value_to_string_as_bytes(string));
    gsize size = 0;
    auto const* data = bytes ? static_cast<char const*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    return std::string(data ? data : "", data ? size : 0);
}

ports::CallObject::Member member_of(JSCValue* value)
{
    ports::CallObject::Member member;
    member.kind = kind_of(value);
    if (member.kind == ports::ValueKind::String) {
        member.well_formed = is_well_formed(value);
        member.value = utf8_of(value);
    } else if (member.kind == ports::ValueKind::Object || member.kind == ports::ValueKind::Array) {
        GCharPtr json(jsc_value_to_json(value, 0));
        if (json)
            member.value = json.get();
    }
    return member;
}

// A posted object that has `call` or `strings` is the object form of a call: read as it is, for
// the router to check. Nothing for any other value.
std::optional<ports::CallObject> call_object(JSCValue* value)
{
    if (!jsc_value_is_object(value) || jsc_value_is_array(value) || jsc_value_is_function(value))
        return std::nullopt;
    if (!jsc_value_object_has_property(value, "call") && !jsc_value_object_has_property(value, "strings"))
        return std::nullopt;
    ports::CallObject out;
    GObjectPtr<JSCValue> call(jsc_value_object_get_property(value, "call"));
    out.call = member_of(call.get());
    GObjectPtr<JSCValue> given(jsc_value_object_get_property(value, "strings"));
    out.strings_kind = kind_of(given.get());
    if (out.strings_kind != ports::ValueKind::Object)
        return out;
    out.names_well_formed = names_well_formed(given.get());
    GStrvPtr names(jsc_value_object_enumerate_properties(given.get()));
    for (gchar** name = names.get(); name && *name; ++name) {
        GObjectPtr<JSCValue> member(jsc_value_object_get_property(given.get(), *name));
        auto read = member_of(member.get());
        // Only strings travel on; the rest is reported by kind.
        if (read.kind != ports::ValueKind::String || !read.well_formed)
            read.value.clear();
        out.strings.emplace_back(*name, std::move(read));
    }
    return out;
}

// The call's result is ours to let go, even when nobody wants it.
void on_delivered(GObject* view, GAsyncResult* result, gpointer)
{
    GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
}

}

void WebViewWindow::create_view(config::WindowConfig const& config, WebKitWebContext* context, ports::WindowPage const& page)
{
    GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    g_signal_connect(ucm.get(), "script-message-received::gleamboard", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm.get(), message_handler);
    WebKitUserScriptPtr script(webkit_user_script_new(page.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm.get(), nullptr));
    if (config.user_agent)
        webkit_settings_set_user_agent(webkit_web_view_get_settings(m_view), config.user_agent->c_str());
    choose_acceleration_for_screen(m_view);
}

void WebViewWindow::watch_view(bool file_drop_enabled)
{
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);

    // Dropped files are the host's: reported as a window event, never opened by the webview.
    static GtkTargetEntry const uri_list { const_cast<gchar*>("text/uri-list"), 0, 0 };
    gtk_drag_dest_set(GTK_WIDGET(m_view), GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    if (!file_drop_enabled)
        gtk_drag_dest_unset(GTK_WIDGET(m_view));
}

void WebViewWindow::load_start_page() { webkit_web_view_load_uri(m_view, m_start_url.c_str()); }

std::string WebViewWindow::page_address() const
{
    char const* uri = webkit_web_view_get_uri(m_view);
    return uri ? uri : "";
}

// The same few words of script every time, with the message as its argument: the page's process
// keeps every distinct script it is given, so a script per message would cost it memory for each
// message ever sent.
void WebViewWindow::deliver(std::string message)
{
    static char const receive[] = "window.__gleamboardReceive?.(JSON.parse(message))";
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
    // The view only borrows the arguments: left floating they, and the whole message, would stay
    // in this process for good.
    GVariantPtr const sunk = sunk_variant(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(m_view, receive, -1, sunk.get(), nullptr, nullptr, nullptr, on_delivered, nullptr);
}


void WebViewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    try {
        if (window.m_callbacks.on_page_process_ended)
            window.m_callbacks.on_page_process_ended();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "the page's process ended, and could not be started again: %s\n", e.what());
    }
}

void WebViewWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    try {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (auto call = call_object(value)) {
            if (window.m_callbacks.on_call_object)
                window.m_callbacks.on_call_object(std::move(*call), window.page_address());
            return;
        }
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
        if (text && window.m_callbacks.on_message)
            window.m_callbacks.on_message(text.get(), window.page_address());
    } catch (...) {
        // Only running out of memory lands here; the call cannot be answered then.
    }
}

gboolean WebViewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto& window = *static_cast<WebViewWindow*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    ports::NavigationRequest request { uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION };
    bool allowed = false;
    try {
        allowed = window.m_callbacks.allow_navigation && window.m_callbacks.allow_navigation(request);
    } catch (...) {
        // Refused: a page nobody agreed to is never shown.
    }
    if (allowed)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebViewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    // A page is committed once its process runs; a page started again runs in a new one.
    if (event == WEBKIT_LOAD_COMMITTED) {
        try {
            put_web_processes_first_for_oom_killer();
        } catch (...) {
            // /proc could not be read: the scores stay as they were.
        }
    }
    if (event != WEBKIT_LOAD_STARTED)
        return;
    try {
        if (window.m_callbacks.on_load_started)
            window.m_callbacks.on_load_started();
    } catch (std::exception const& e) {
        fatal("", std::string_view(e.what()));
    }
}

namespace {

ports::MenuAction menu_action(WebKitContextMenuItem* item)
{
    switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        return ports::MenuAction::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        return ports::MenuAction::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        return ports::MenuAction::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        return ports::MenuAction::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return ports::MenuAction::SelectAll;
    default:
        return ports::MenuAction::Other;
    }
}

}

gboolean WebViewWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
    ports::ContextMenuRequest request;
    request.on_text_field = webkit_hit_test_result_context_is_editable(hit);
    for (GList* item = items.get(); item; item = item->next)
        request.items.push_back(menu_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
    std::vector<bool> kept;
    try {
        if (window.m_callbacks.kept_menu_items)
            kept = window.m_callbacks.kept_menu_items(request);
    } catch (...) {
        kept.clear(); // no answer: no menu
    }
    std::size_t index = 0;
    for (GList* item = items.get(); item; item = item->next, ++index)
        if (index >= kept.size() || !kept[index])
            webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(item->data));
    return webkit_context_menu_get_n_items(menu) == 0;
}

GtkWidget* WebViewWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void WebViewWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer self)
{
    auto& window = *static_cast<WebViewWindow*>(self);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (GStrvPtr uris { gtk_selection_data_get_uris(data) }) {
        for (gchar** uri = uris.get(); *uri; ++uri) {
            GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
            paths.emplace_back(path ? path.get() : *uri);
        }
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    try {
        if (window.m_callbacks.on_file_drop)
            window.m_callbacks.on_file_drop(std::move(paths));
    } catch (...) {
    }
}

}
