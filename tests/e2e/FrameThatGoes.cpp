#include "FrameThatGoes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace e2e
{
namespace
{
constexpr int firstProxyDisplay = 400, lastProxyDisplay = 499;
constexpr std::uint8_t sendEventOpcode = 25;

// The lock file name X servers use for display N, e.g. 400 gives "/tmp/.X400-lock"; creating it
// with O_EXCL claims the number against other servers and proxies.
std::string lockFileOf (int number) { return "/tmp/.X" + std::to_string (number) + "-lock"; }

/** A Unix socket address in the abstract namespace, where Xlib looks first for ":N". */
sockaddr_un abstractAddressOf (int number, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto name = "/tmp/.X11-unix/X" + std::to_string (number);
    // `sun_path[0]` stays zero from the value-initialisation, which puts the name in the abstract
    // namespace; no trailing NUL is counted in `length`.
    std::memcpy (address.sun_path + 1, name.data(), name.size());
    length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

int connectToDisplay (int number)
{
    const auto fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return -1;

    socklen_t length = 0;
    auto address = abstractAddressOf (number, length);

    // The abstract socket is tried first, then the filesystem socket at the same path.
    if (connect (fd, (const sockaddr*) &address, length) == 0)
        return fd;

    sockaddr_un path{};
    path.sun_family = AF_UNIX;
    std::snprintf (path.sun_path, sizeof (path.sun_path), "/tmp/.X11-unix/X%d", number);

    if (connect (fd, (const sockaddr*) &path, sizeof (path)) == 0)
        return fd;

    close (fd);
    return -1;
}

bool writeAll (int fd, const std::uint8_t* data, size_t size)
{
    while (size > 0)
    {
        // Loops over partial writes; an error or a zero-byte write ends it with false.
        const auto n = write (fd, data, size);

        if (n <= 0)
            return false;

        data += n;
        size -= (size_t) n;
    }

    return true;
}

// Runs `command` through the shell and returns its first line (newline included, at most 511
// characters), or an empty string when the command cannot start or prints nothing.
std::string firstLineOf (const std::string& command)
{
    std::string out;

    if (auto* pipe = popen (command.c_str(), "r"))
    {
        char buffer[512];

        if (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            out = buffer;

        pclose (pipe);
    }

    return out;
}
} // namespace

struct FrameThatGoes::Impl
{
    struct Connection
    {
        int client = -1, server = -1;
        bool setupDone = false, bigEndian = false;
        // Bytes from the client past the last whole request; they wait here until the rest
        // arrives.
        std::vector<std::uint8_t> fromClient; // not yet a whole request
        // Server bytes not yet written to the client; they build up while `held` is set.
        std::vector<std::uint8_t> toClient;   // held
    };

    // Opened from the DISPLAY environment variable; this connection goes straight to the real
    // server, never through the proxy.
    Display* wm = XOpenDisplay (nullptr);
    int realDisplay = -1, proxyNumber = -1;
    int listener = -1;
    // A self-pipe: one byte written to `wake[1]` makes the proxy thread's poll return so it
    // rebuilds its descriptor list or flushes held bytes.
    int wake[2] = {-1, -1};
    std::string problem;
    std::thread thread;
    std::atomic<bool> running{true};

    std::mutex lock; // what the proxy's thread and the test share
    std::list<Connection> connections;
    bool held = false;
    Window client = 0, outer = 0, inner = 0;
    // True when there is no inner frame to destroy: before `frame`, after `unframe`, or once the
    // proxy has destroyed it.
    bool innerGone = true;
    // Tokens taken from SendEvent requests of proxied clients; see `inspect`.
    std::set<long> answeredTokens;

    Impl()
    {
        if (wm == nullptr)
        {
            problem = "no display";
            return;
        }

        const std::string name = DisplayString (wm);
        // The number after the colon, e.g. ":99.0" gives 99, as atoi stops at the dot.
        realDisplay = std::atoi (name.substr (name.find (':') + 1).c_str());

        if (pipe2 (wake, O_CLOEXEC) != 0)
        {
            problem = "no pipe";
            return;
        }

        // A display number of its own: the lock file as X servers take it, then the socket.
        for (int number = firstProxyDisplay; number <= lastProxyDisplay && proxyNumber < 0; ++number)
        {
            const auto lockFd = open (lockFileOf (number).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);

            if (lockFd < 0)
                continue;

            char pid[16];
            const auto pidLength = std::snprintf (pid, sizeof (pid), "%10d\n", (int) getpid());
            // The pid, right-aligned in ten characters and followed by a newline, as X servers
            // write it.
            [[maybe_unused]] const auto written = write (lockFd, pid, (size_t) pidLength);
            close (lockFd);

            listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = 0;
            auto address = abstractAddressOf (number, length);

            if (listener >= 0 && bind (listener, (const sockaddr*) &address, length) == 0 && listen (listener, 8) == 0)
            {
                proxyNumber = number;
                break;
            }

            if (listener >= 0)
                close (listener);

            listener = -1;
            // Binding failed, so the claim on this number is given back before the next number is
            // tried.
            unlink (lockFileOf (number).c_str());
        }

        if (proxyNumber < 0)
        {
            problem = "no free display number for the proxy";
            return;
        }

        // The real display's cookie, for the proxy's display number.
        const auto entry = firstLineOf ("xauth -q list " + name + " 2>/dev/null");
        char cookie[256] = {};

        // `%*s` skips the display name in xauth's listing. With no such entry nothing is added and
        // the proxy still starts; clients that need the cookie are then refused by the server.
        if (std::sscanf (entry.c_str(), "%*s MIT-MAGIC-COOKIE-1 %255s", cookie) == 1)
        {
            const auto add = "xauth -q add :" + std::to_string (proxyNumber) + " MIT-MAGIC-COOKIE-1 " + cookie;

            if (std::system (add.c_str()) != 0)
            {
                problem = "xauth could not add the proxy's cookie";
                return;
            }
        }

        // Started last, so `run` sees a bound listener and an open pipe.
        thread = std::thread ([this] { run(); });
    }

    ~Impl()
    {
        running = false;

        // The flag alone cannot stop a thread blocked in poll with no timeout; the byte wakes it
        // so the join can finish.
        if (wake[1] >= 0) [[maybe_unused]]
            const auto written = write (wake[1], "x", 1);

        if (thread.joinable())
            thread.join();

        // The thread has been joined, so its descriptors can be closed without a race.
        for (auto& c : connections)
        {
            close (c.client);
            close (c.server);
        }

        if (listener >= 0)
            close (listener);

        if (proxyNumber >= 0)
        {
            [[maybe_unused]] const auto removed =
                std::system (("xauth -q remove :" + std::to_string (proxyNumber) + " 2>/dev/null").c_str());
            unlink (lockFileOf (proxyNumber).c_str());
        }

        for (auto fd : wake)
            if (fd >= 0)
                close (fd);

        if (wm != nullptr)
            XCloseDisplay (wm);
    }

    void wakeUp() { [[maybe_unused]] const auto written = write (wake[1], "x", 1); }

    // A 32-bit value in the client's byte order, taken from the first byte of its setup request
    // ('B' for big-endian).
    std::uint32_t word (const Connection& c, const std::uint8_t* p) const
    {
        return c.bigEndian ? (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3]
                           : (std::uint32_t) p[3] << 24 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[1] << 8 | p[0];
    }

    std::uint32_t half (const Connection& c, const std::uint8_t* p) const
    {
        return c.bigEndian ? (std::uint32_t) (p[0] << 8 | p[1]) : (std::uint32_t) (p[1] << 8 | p[0]);
    }

    /** The frame goes as a window manager's does: the client's window back onto the root first. */
    void destroyFrameLocked()
    {
        // Runs at most once per frame; `unframe` and a second matching request then find it gone.
        if (innerGone)
            return;

        // The client's window goes back onto the root first, or destroying `inner` would destroy
        // it with it.
        XReparentWindow (wm, client, DefaultRootWindow (wm), 0, 0);
        XDestroyWindow (wm, inner);
        // The destruction must reach the server before the caller forwards the request that named
        // the frame.
        XSync (wm, False);
        innerGone = true;
    }

    /** Looks at one whole request of a proxied client before it goes on to the server. */
    void inspect (const Connection& c, const std::uint8_t* request, size_t size)
    {
        const std::lock_guard<std::mutex> guard (lock);

        // Core requests name their windows in the first words after the header.
        if (request[0] < 128 && inner != 0)
        {
            // After the four-byte header, the first two words are where core requests carry a
            // window id, e.g. ConfigureWindow's window at 4 or ReparentWindow's parent at 8.
            for (size_t offset : {4u, 8u})
            {
                if (offset + 4 <= size && word (c, request + offset) == inner)
                {
                    destroyFrameLocked();
                    break;
                }
            }
        }

        // The answer to a ping: the ping's client message sent on to the root.
        if (request[0] == sendEventOpcode && size >= 44)
            answeredTokens.insert ((long) word (c, request + 28));
    }

    /** Passes on every whole request in `c.fromClient`; false when the connection should end. */
    bool forwardRequests (Connection& c)
    {
        auto& in = c.fromClient;
        size_t used = 0;

        while (true)
        {
            const auto* p = in.data() + used;
            const auto left = in.size() - used;
            size_t size = 0;

            if (!c.setupDone)
            {
                if (left < 12)
                    break;

                // The setup request: two-byte name and data lengths at 6 and 8, each padded to
                // four bytes after a 12-byte header. A cookie of name length 18 and data length 16
                // gives 12 + 20 + 16 = 48 bytes.
                c.bigEndian = p[0] == 'B';
                const auto pad = [] (size_t n) { return (n + 3) & ~size_t{3}; };
                size = 12 + pad (half (c, p + 6)) + pad (half (c, p + 8));
            }
            else
            {
                if (left < 4)
                    break;

                // A request's length is in four-byte units at offset 2, e.g. 3 gives 12 bytes.
                size = (size_t) half (c, p + 2) * 4;

                if (size == 0) // BIG-REQUESTS: the length follows in 32 bits
                {
                    if (left < 8)
                        break;

                    size = (size_t) word (c, p + 4) * 4;

                    // A big-request length below two units cannot hold its own header, and the
                    // connection is ended.
                    if (size < 8)
                        return false;
                }
            }

            if (left < size)
                break;

            if (c.setupDone)
                inspect (c, p, size);

            if (!writeAll (c.server, p, size))
                return false;

            // The first pass forwards the setup, so every later pass parses ordinary requests.
            c.setupDone = true;
            used += size;
        }

        // Only whole requests are consumed; a partial one stays at the front for the next read.
        in.erase (in.begin(), in.begin() + (std::ptrdiff_t) used);
        return true;
    }

    void run()
    {
        std::uint8_t buffer[65536];

        while (running)
        {
            // Index 0 is the listener, 1 the wake pipe, then a client and server pair per
            // connection in list order.
            std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            {
                const std::lock_guard<std::mutex> guard (lock);

                for (auto& c : connections)
                {
                    fds.push_back ({c.client, POLLIN, 0});
                    fds.push_back ({c.server, POLLIN, 0});
                }
            }

            // With no timeout this waits only for traffic, a new client or a byte on the wake
            // pipe; a failed poll, e.g. EINTR, just tries again.
            if (poll (fds.data(), fds.size(), -1) < 0)
                continue;

            if ((fds[1].revents & POLLIN) != 0) [[maybe_unused]]
                const auto drained = read (wake[0], buffer, sizeof (buffer));

            if ((fds[0].revents & POLLIN) != 0)
            {
                const auto clientFd = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
                const auto serverFd = clientFd >= 0 ? connectToDisplay (realDisplay) : -1;

                if (serverFd >= 0)
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    // Pushed after `fds` was built, so this connection has no entries in this
                    // pass; the index checks below skip it until the next poll.
                    connections.push_back ({clientFd, serverFd});
                }
                else if (clientFd >= 0)
                {
                    close (clientFd);
                }
            }

            size_t index = 2;

            // The list changes only on this thread, and under the lock, so walking it here needs
            // no lock.
            for (auto it = connections.begin(); it != connections.end(); index += 2)
            {
                auto& c = *it;
                bool alive = true;

                // Requests are passed on outside the lock: inspecting one may need the server.
                if (index < fds.size() && (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                {
                    // A hang-up or error makes this read return 0 or less, which ends the
                    // connection.
                    const auto n = read (c.client, buffer, sizeof (buffer));
                    alive = n > 0;

                    if (alive)
                    {
                        c.fromClient.insert (c.fromClient.end(), buffer, buffer + n);
                        alive = forwardRequests (c);
                    }
                }

                if (alive && index + 1 < fds.size() && (fds[index + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                {
                    const auto n = read (c.server, buffer, sizeof (buffer));
                    alive = n > 0;

                    if (alive)
                        c.toClient.insert (c.toClient.end(), buffer, buffer + n);
                }

                bool flush = false;
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    flush = !held;
                }

                // While held, server bytes stay in `toClient`; `release` wakes the poll so they go
                // out without waiting for new traffic.
                if (alive && flush && !c.toClient.empty())
                {
                    alive = writeAll (c.client, c.toClient.data(), c.toClient.size());
                    c.toClient.clear();
                }

                if (alive)
                {
                    ++it;
                    continue;
                }

                close (c.client);
                close (c.server);
                // Both descriptors are closed before the entry goes, so no pass polls a closed
                // descriptor.
                const std::lock_guard<std::mutex> guard (lock);
                it = connections.erase (it);
            }
        }
    }
};

FrameThatGoes::FrameThatGoes() : impl (std::make_unique<Impl>()) {}
FrameThatGoes::~FrameThatGoes() = default;

std::string FrameThatGoes::problem() const { return impl->problem; }
// ":-1" when the constructor found no free number.
std::string FrameThatGoes::proxyDisplay() const { return ":" + std::to_string (impl->proxyNumber); }

void FrameThatGoes::frame (unsigned long window)
{
    // Any previous frame goes first, so at most one pair of frames exists.
    unframe();

    auto* wm = impl->wm;
    const auto root = DefaultRootWindow (wm);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates (wm, window, root, 0, 0, &x, &y, &child);

    XWindowAttributes attributes{};
    XGetWindowAttributes (wm, window, &attributes);
    const auto width = (unsigned int) attributes.width, height = (unsigned int) attributes.height;

    // Held from here so that the proxy thread cannot destroy a half-built frame or read `inner`
    // before it is set.
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->client = window;
    // The outer frame adds 4 pixels on each side and 24 on top: a window at (100, 100) of 800 x
    // 600 gets an outer frame at (96, 76) of 808 x 628, with the inner one at (4, 24) inside it.
    impl->outer = XCreateSimpleWindow (wm, root, x - 4, y - 24, width + 8, height + 28, 0, 0, 0);
    impl->inner = XCreateSimpleWindow (wm, impl->outer, 4, 24, width, height, 0, 0, 0);
    XReparentWindow (wm, window, impl->inner, 0, 0);
    XMapWindow (wm, window);
    XMapWindow (wm, impl->inner);
    XMapWindow (wm, impl->outer);
    XSync (wm, False);
    impl->innerGone = false;
}

void FrameThatGoes::unframe()
{
    auto* wm = impl->wm;
    const std::lock_guard<std::mutex> guard (impl->lock);

    if (impl->outer == 0)
        return;

    // When the proxy has already destroyed the inner frame, the client's window is back on the
    // root and needs no reparenting.
    if (!impl->innerGone)
        XReparentWindow (wm, impl->client, DefaultRootWindow (wm), 0, 0);

    // Destroying the outer frame also destroys the inner one if it is still there.
    XDestroyWindow (wm, impl->outer);
    XSync (wm, False);
    impl->outer = impl->inner = 0;
    impl->innerGone = true;
}

unsigned long FrameThatGoes::innerFrame() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->inner;
}

void FrameThatGoes::moveFrame()
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    // Assumes a frame exists; with `outer` at zero the request names no window.
    XMoveWindow (impl->wm, impl->outer, 12, 12);
}

void FrameThatGoes::setFocus (unsigned long window) { XSetInputFocus (impl->wm, window, RevertToParent, CurrentTime); }
void FrameThatGoes::unmap (unsigned long window) { XUnmapWindow (impl->wm, window); }
void FrameThatGoes::sync() { XSync (impl->wm, False); }

/** Sends `window` a client message of `type` with the given data, to the client that made it. */
static void sendClientMessage (Display* display, Window window, const char* type, long l0, long l1, long l2 = 0)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    XSendEvent (display, window, False, NoEventMask, &event);
}

void FrameThatGoes::sendXEmbed (unsigned long window, long message)
{
    sendClientMessage (impl->wm, window, "_XEMBED", CurrentTime, message);
}

void FrameThatGoes::hold()
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->held = true;
}

void FrameThatGoes::release()
{
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        impl->held = false;
    }

    impl->wakeUp();
}

void FrameThatGoes::ping (unsigned long window, long token)
{
    // `data.l[0]` is the _NET_WM_PING atom, `l[1]` the token that `inspect` reads back from the
    // answer, and `l[2]` the window.
    sendClientMessage (impl->wm, window, "WM_PROTOCOLS", (long) XInternAtom (impl->wm, "_NET_WM_PING", False), token,
                       (long) window);
    // The ping reaches the server before `answered` is asked about it.
    XSync (impl->wm, False);
}

bool FrameThatGoes::answered (long token) const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->answeredTokens.count (token) > 0;
}

} // namespace e2e
