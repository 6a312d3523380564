// A stand-in game server for trying the client by hand: it serves a scripted match on
// 127.0.0.1 and prints every input message the client sends, one line each. With
// --hostile it attacks the client instead (see support/hostile_server.hpp).
//
//   velkor-test-server [--hostile ATTACK [--small]] [port]   (default port 5000; 0: any free one)
//   velkor-test-server [--link BUNCH,LOSS,DUPLICATE,REORDER] [port]
//
// --link spoils the scripted match's datagrams both ways as a real network would: let
// out every BUNCH ticks, and the given fractions lost, sent twice and reordered (for
// example --link 3,0.1,0.1,0.1).
//
// It reads VELKOR_PRIVATE_KEY and VELKOR_PROTOCOL_ID like the client does, so the two
// agree by default.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/hostile_server.hpp"
#include "support/scripted_match.hpp"
#include "support/test_server.hpp"
#include "velkor/client.hpp"
#include "velkor/protocol_secrets.hpp"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// "BUNCH,LOSS,DUPLICATE,REORDER": a whole number of ticks from 1 to 64, then three
// fractions from 0 to 1.
bool parse_link(const char* text, velkor::test::LinkConditions& link) {
    int bunch = 0;
    double loss = 0, duplicate = 0, reorder = 0;
    int used = 0;
    if (std::sscanf(text, "%d,%lf,%lf,%lf%n", &bunch, &loss, &duplicate, &reorder, &used) != 4 ||
        text[used] != '\0')
        return false;
    const auto fraction = [](double f) { return f >= 0 && f <= 1; };
    if (bunch < 1 || bunch > 64 || !fraction(loss) || !fraction(duplicate) || !fraction(reorder)) return false;
    link.bunch_ticks = bunch;
    link.loss = loss;
    link.duplicate = duplicate;
    link.reorder = reorder;
    return true;
}

bool parse_port(const char* text, std::uint16_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

int serve_hostile(velkor::test::TestServer& server, velkor::test::HostileServer hostile) {
    const auto start = std::chrono::steady_clock::now();
    bool connected = false;
    while (!stop_requested) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        hostile.step(server, now);
        server.update(now);
        if (server.client_connected() != connected) {
            connected = server.client_connected();
            std::printf(connected ? "client connected\n" : "client gone\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("%llu rounds\n", static_cast<unsigned long long>(hostile.rounds()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    velkor::test::TestServerConfig config;
    config.port = 5000;
    std::optional<velkor::test::Attack> attack;
    velkor::test::HostileOptions options;
    int arg = 1;
    bool bad_link = false;
    if (argc > 2 && std::string(argv[1]) == "--link") {
        bad_link = !parse_link(argv[2], config.to_client);
        config.to_server = config.to_client;
        config.to_server.seed = config.to_client.seed + 1;
        arg = 3;
    } else if (argc > 2 && std::string(argv[1]) == "--hostile") {
        attack = velkor::test::attack_named(argv[2]);
        arg = 3;
        // A fifth of the sizes, for a client built with sanitizers.
        if (argc > 3 && std::string(argv[3]) == "--small") {
            options = {.chain_length = 1200, .spawns_per_tick = 400, .churn_entities = 400, .relay_entities = 60,
                       .unknown_updates = 60, .groups_per_tick = 20};
            arg = 4;
        }
    }
    const bool hostile_named = arg >= 3 && std::string(argv[1]) == "--hostile";
    if (bad_link || (hostile_named && !attack) || argc > arg + 1 ||
        (argc == arg + 1 && !parse_port(argv[arg], config.port))) {
        std::fprintf(stderr,
                     "usage: %s [--hostile ATTACK [--small] | --link BUNCH,LOSS,DUPLICATE,REORDER] [port]\nattacks:",
                     argv[0]);
        for (auto a : velkor::test::all_attacks()) std::fprintf(stderr, " %s", velkor::test::name_of(a).data());
        std::fprintf(stderr, "\n");
        return 2;
    }
    if (attack) velkor::test::HostileServer::configure(*attack, config);
    try {
        auto secrets = velkor::client::load_protocol_secrets(std::getenv("VELKOR_PRIVATE_KEY"),
                                                             std::getenv("VELKOR_PROTOCOL_ID"));
        config.private_key = secrets.private_key;
        config.protocol_id = secrets.protocol_id;
    } catch (const velkor::client::StartupError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 2;
    }

    auto server = velkor::test::TestServer::open(config);
    if (!server) {
        std::fprintf(stderr, "error: cannot open port %u: %s\n", config.port, server.error().message().c_str());
        return 1;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::printf("serving %s on %s; start the client with: velkor-client %s\n",
                attack ? velkor::test::name_of(*attack).data() : "a scripted match",
                server->address().to_string().c_str(), server->address().to_string().c_str());
    std::fflush(stdout);
    if (attack) return serve_hostile(*server, velkor::test::HostileServer(*attack, options));

    velkor::test::ScriptedMatch match;
    const auto start = std::chrono::steady_clock::now();
    bool connected = false;
    while (!stop_requested) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        match.step(*server, now);
        server->update(now);
        if (server->client_connected() != connected) {
            connected = server->client_connected();
            if (connected)
                std::printf("client %016llx connected\n", static_cast<unsigned long long>(server->client_id()));
            else
                std::printf("client gone\n");
        }
        for (const auto& input : match.take_inputs(*server, now)) {
            if (input.message)
                std::printf("tick %u: %s\n", input.server_tick, velkor::test::describe(*input.message).c_str());
            else
                std::printf("tick %u: unreadable input-channel message of %zu bytes\n", input.server_tick,
                            input.bytes.size());
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}
