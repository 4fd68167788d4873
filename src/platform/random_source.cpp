/*
 * Fills buffers with random bytes from the kernel through one shared source without state, and
 * turns the output of any source into a string of the wanted length.
 */
#include "platform/random_source.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace quorvel::platform {
namespace {

class GetrandomSource final : public RandomSource {
public:
    Status fill(std::span<std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Flags of 0 make the call wait until the kernel's generator is initialised. It may
            // return fewer bytes than asked, so the loop goes on from `done`.
            ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(std::string("the system random source failed: ") + std::strerror(errno));
            }
            done += static_cast<std::size_t>(got);
        }
        return {};
    }
};

}  // namespace

RandomSource& system_random() {
    static GetrandomSource source;
    return source;
}

Result<std::string> random_bytes(RandomSource& source, std::size_t count) {
    std::string bytes(count, '\0');
    auto filled = source.fill({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    if (!filled) return std::move(filled).take_error();
    return bytes;
}

}  // namespace quorvel::platform
