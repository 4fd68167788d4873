#pragma once
// The fatal start-up error as a modal GTK message box (error icon, one OK button).

#include "platform/error_box.hpp"

namespace quorvel::shell {

class GtkErrorBox final : public platform::ErrorBox {
public:
    void show(const std::string& caption, const std::string& text) override;
};

}  // namespace quorvel::shell
