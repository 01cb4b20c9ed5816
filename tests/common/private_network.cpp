// Runs a program in a network of its own with a name server that never
// answers: a private network namespace with only its loopback, a private
// mount namespace whose /etc/resolv.conf is the one given, and a UDP socket
// bound to the name server's port that nobody reads, which the program
// inherits. So every look-up of a name outside /etc/hosts waits for the
// resolver's own time-outs, and nothing leaves the machine. Without root it
// makes a user namespace first, mapping the user to itself.
//
//   pellucam-private-network RESOLV_CONF PROGRAM [ARGUMENT...]
//
// Exit status 125 when the network cannot be made; otherwise the program's.

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int cannot_make_it = 125;
constexpr int name_server_port = 53;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "pellucam-private-network: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(cannot_make_it);
}

void write_file(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        fail(std::string("write ") + path);
    ::close(fd);
}

void enter_namespaces()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const bool as_root = uid == 0;
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET | (as_root ? 0 : CLONE_NEWUSER)) != 0)
        fail("unshare");
    if (!as_root) {
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("make the mounts private");
}

void replace_resolv_conf(const char *resolv_conf)
{
    char target[PATH_MAX];
    if (!::realpath("/etc/resolv.conf", target))
        fail("find /etc/resolv.conf");
    if (::mount(resolv_conf, target, nullptr, MS_BIND, nullptr) != 0)
        fail(std::string("bind ") + resolv_conf + " over " + target);
}

void loopback_up()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        fail("read lo's flags");
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        fail("bring lo up");
    ::close(fd);
}

// Left open across exec, never read: queries wait in its buffer unanswered.
void silent_name_server()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(name_server_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail("bind the name server's port");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: pellucam-private-network RESOLV_CONF PROGRAM [ARGUMENT...]\n");
        return cannot_make_it;
    }
    enter_namespaces();
    replace_resolv_conf(argv[1]);
    loopback_up();
    silent_name_server();
    ::execvp(argv[2], argv + 2);
    fail(std::string("run ") + argv[2]);
}
