#pragma once
// The modal message box of a fatal start-up error. The desktop executable shows
// a GTK dialog when a display exists; without one nothing is shown (the text
// always goes to standard error first).

#include <memory>
#include <string>

namespace quorvel::platform {

class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // Returns when the user dismissed the box.
    virtual void show(const std::string& caption, const std::string& text) = 0;
};

std::shared_ptr<ErrorBox> no_error_box();

}  // namespace quorvel::platform
