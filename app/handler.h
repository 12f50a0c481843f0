#pragma once

#include "app/application.h"

#include <exception>
#include <utility>

// The edge of every event handler and connected slot of the forms. Qt does
// not let exceptions cross its event and signal code, so an error is caught
// here: it ends this handler only and goes to the error box, and Qt goes on
// delivering the event or signal to whoever else receives it. Returns false
// when the handler failed.
template <typename Handler>
bool RunHandler(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (...) {
        App()->HandleException(std::current_exception());
        return false;
    }
}

// A slot that runs a form's handler through RunHandler, for connect().
template <typename Form, typename... Args>
auto HandlerSlot(Form* form, void (Form::*handler)(Args...)) {
    return [form, handler](Args... args) { RunHandler([&] { (form->*handler)(args...); }); };
}
