#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_ports {

// A loopback port that nobody listens on: bound once to learn a free number, never listened on, and
// closed, so a connection to it is refused. 0 when no socket could be had.
inline std::uint16_t closed_loopback_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool named = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    return named ? ntohs(a.sin_port) : 0;
}

// The bytes that have reached the sockets connected to this loopback port and wait there to be read
// (the kernel's receive queues of the connections' client ends, IPv4 and IPv6).
inline std::size_t bytes_waiting_from(std::uint16_t server_port) {
    std::size_t total = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto port_at = remote.rfind(':');
            const auto rx_at = queues.find(':');
            if (state != "01" || port_at == std::string::npos || rx_at == std::string::npos) continue;
            const std::string host = remote.substr(0, port_at);
            if (host != "0100007F" && host != "00000000000000000000000001000000" &&
                host != "0000000000000000FFFF00000100007F")
                continue;
            if (std::stoul(remote.substr(port_at + 1), nullptr, 16) != server_port) continue;
            total += std::stoul(queues.substr(rx_at + 1), nullptr, 16);
        }
    }
    return total;
}

}  // namespace testing_ports
