#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/ecs/app.hpp"
#include "velkor/client.hpp"

namespace client {

// The executable's entry: the first argument is the server address.
int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        engine::ecs::App app;
        app.add_plugins(velkor::client::Client{velkor::client::server_addr_from_args(args)});
        app.run();
    } catch (const velkor::client::StartupError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    // Whatever the loop reported, a closed window is a normal end.
    return 0;
}

}  // namespace client

int main(int argc, char** argv) { return client::main(argc, argv); }
