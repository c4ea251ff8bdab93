// The least a program that takes keys off the network can add: a datagram
// of two bytes (keycode, down) on a loopback UDP socket, read with one
// blocking recv, injected with the same XTest calls as the floor. No
// crypto, no protocol, no event loop. The latency benchmark runs it as its
// `relay` path, so that the host's own share of a datagram's time shows
// apart from the wake-up and the hop that any such program pays.
// It prints "port <n>" once it is listening on 127.0.0.1.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* display_name = nullptr;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--display") == 0) display_name = argv[i + 1];
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) {
        std::fprintf(stderr, "key-relay: cannot open display\n");
        return 1;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "key-relay: cannot listen\n");
        return 1;
    }
    std::printf("port %u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    unsigned char datagram[2];
    for (;;) {
        const ssize_t n = recv(fd, datagram, sizeof datagram, 0);
        if (n != 2) continue;
        XTestFakeKeyEvent(display, datagram[0], datagram[1] ? True : False, 0);
        XFlush(display);
    }
}
