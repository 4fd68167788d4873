#include "self_tests/self_test_support.hpp"

#include <glib.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

namespace quorvel::self_tests {

void append_report(const std::string& file, const nlohmann::json& line) {
    std::ofstream out(file, std::ios::app);
    out << line.dump() << std::endl;
}

void after(unsigned delay_ms, std::function<void()> work) {
    auto task = std::make_unique<std::function<void()>>(std::move(work));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task.release(), [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
}

}  // namespace quorvel::self_tests
