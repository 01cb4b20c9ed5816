// Runs a program in a network of its own whose name servers never answer: a
// private network namespace with only its loopback, on which the addresses
// of the name servers /etc/resolv.conf names are put, and UDP and TCP
// sockets bound to their port that nobody reads or accepts, which the
// program inherits. So every look-up of a name outside /etc/hosts waits for
// the resolver's own time-outs (RES_OPTIONS in the environment sets them),
// and nothing leaves the machine. No mount is made, so it works in a root
// entered by chroot too, where / is no mount point.
//
//   pellucam-private-network PROGRAM [ARGUMENT...]
//
// Exit status 125 when the network cannot be made; otherwise the program's.

#include "private_loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int cannot_make_it = 125;
constexpr int name_server_port = 53;
// The resolver asks 127.0.0.1 when the file names none.
constexpr char default_name_server[] = "127.0.0.1";

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "pellucam-private-network: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(cannot_make_it);
}

std::vector<std::string> name_servers()
{
    std::vector<std::string> servers;
    std::ifstream conf("/etc/resolv.conf");
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (words >> keyword >> address && keyword == "nameserver")
            servers.push_back(address.substr(0, address.find('%')));
    }
    if (servers.empty())
        servers.push_back(default_name_server);
    return servers;
}

// An IPv4 name server outside 127/8 as an address of its own on lo (the
// label lo:N), where the silent socket below answers for it.
void add_ipv4_to_loopback(const in_addr &address, int label)
{
    if ((ntohl(address.s_addr) >> 24) == 127)
        return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo:%d", label);
    auto *in = reinterpret_cast<sockaddr_in *>(&request.ifr_addr);
    in->sin_family = AF_INET;
    in->sin_addr = address;
    if (fd < 0 || ::ioctl(fd, SIOCSIFADDR, &request) != 0)
        fail("put a name server's address on lo");
    in->sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (::ioctl(fd, SIOCSIFNETMASK, &request) != 0)
        fail("set that address's mask");
    ::close(fd);
}

// The kernel's request to set an IPv6 address, as linux/ipv6.h has it
// (which clashes with netinet/in.h).
struct Ipv6_Address_Request
{
    in6_addr address;
    uint32_t prefix_length;
    int interface_index;
};

void add_ipv6_to_loopback(const in6_addr &address)
{
    if (IN6_IS_ADDR_LOOPBACK(&address))
        return;
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Ipv6_Address_Request request {address, 128, int(::if_nametoindex("lo"))};
    if (fd < 0 || ::ioctl(fd, SIOCSIFADDR, &request) != 0)
        fail("put a name server's IPv6 address on lo");
    ::close(fd);
}

// Left open across exec, never read nor accepted: queries wait unanswered,
// over UDP and over TCP alike.
void silent_name_server(int family)
{
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(family, type, 0);
        sockaddr_storage address {};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&address);
            in->sin_family = AF_INET;
            in->sin_port = htons(name_server_port);
            in->sin_addr.s_addr = htonl(INADDR_ANY);
            length = sizeof(sockaddr_in);
        } else {
            const int only = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(name_server_port);
            in6->sin6_addr = in6addr_any;
            length = sizeof(sockaddr_in6);
        }
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0)
            fail("bind the name server's port");
        if (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0)
            fail("listen on the name server's port");
    }
}

void silence_the_name_servers()
{
    bool ipv6 = false;
    int label = 0;
    for (const std::string &server : name_servers()) {
        in_addr v4 {};
        in6_addr v6 {};
        if (::inet_pton(AF_INET, server.c_str(), &v4) == 1) {
            add_ipv4_to_loopback(v4, ++label);
        } else if (::inet_pton(AF_INET6, server.c_str(), &v6) == 1) {
            add_ipv6_to_loopback(v6);
            ipv6 = true;
        }
    }
    silent_name_server(AF_INET);
    if (ipv6)
        silent_name_server(AF_INET6);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pellucam-private-network PROGRAM [ARGUMENT...]\n");
        return cannot_make_it;
    }
    QString error;
    if (!enter_private_loopback(&error)) {
        std::fprintf(stderr, "pellucam-private-network: %s\n", qPrintable(error));
        return cannot_make_it;
    }
    silence_the_name_servers();
    ::execvp(argv[1], argv + 1);
    fail(std::string("run ") + argv[1]);
}
