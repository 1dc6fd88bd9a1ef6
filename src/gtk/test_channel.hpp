#pragma once
#include "gtk/test_hooks.hpp"
#include "ports/platform.hpp"
#include "api/interfaces.hpp"

namespace gleam::gtk {

// Test builds only: reads one JSON request a line on standard input and answers one JSON line
// on standard output. {"id":1,"op":"eval","js":"return document.title"} runs the body as an
// async function in the main window's page; {"id":2,"op":"window"} reports the main window;
// "reload" reloads its page; "menus" lists the pop-up menus on screen. `app` is the built
// application on `platform`; both outlive the channel's use.
void start_test_channel(api::App& app, ports::Platform& platform);

}
