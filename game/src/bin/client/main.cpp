#include <string>
#include <vector>

#include "engine/ecs/app.hpp"
#include "velkor/client.hpp"

namespace client {

// The executable's entry: the first argument is the server address.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    engine::ecs::App app;
    return velkor::client::run(app, args);
}

}  // namespace client

int main(int argc, char** argv) { return client::main(argc, argv); }
