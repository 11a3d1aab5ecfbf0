// SPDX-License-Identifier: MIT
// --gdb: mGBA's GDB stub in the player, spoken to over the GDB remote protocol by a small
// client here: loopback only, the program held before its first instruction, and the
// cartridge's sensor, motor and save still working once the debugger lets it run. Every
// socket call is bounded by a timeout.
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "player_fixture.h"

namespace {

constexpr int kTimeoutMs = 5000;

// A port nobody listens on now: the kernel's pick for a socket bound and closed again.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// Connects within the timeout; -1 if refused or not answered.
int connectTo(in_addr_t host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = host;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&ready, 1, kTimeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
        error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string checksum(std::string_view body) {
    unsigned sum = 0;
    for (const char c : body) sum += static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", sum & 0xFF);
    return hex;
}

class PlayerGdb : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        port = freePort();
        ASSERT_NE(port, 0) << "no free port on loopback";
        options.gdbPort = port;
    }
    void TearDown() override {
        if (client >= 0) ::close(client);
        PlayerTest::TearDown();
    }

    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void sendPacket(const std::string& body) const { send("$" + body + "#" + checksum(body)); }

    // What the player answers in one pass of its loop (the stub reads only then), waiting up to
    // `timeoutMs` for the first byte.
    std::string answer(int timeoutMs = kTimeoutMs) {
        run();
        std::string got;
        pollfd ready{client, POLLIN, 0};
        while (::poll(&ready, 1, got.empty() ? timeoutMs : 100) == 1) {
            char buffer[2048];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, std::size_t(n));
        }
        return got;
    }

    // Runs the program under the debugger, then sets a write watchpoint on row 9's first map
    // entry, which the program draws every pass, and waits for it to stop there.
    void stopAtRow9Watchpoint() {
        open(1);
        client = connectTo(htonl(INADDR_LOOPBACK), port);
        ASSERT_GE(client, 0);
        sendPacket("c");
        EXPECT_EQ(answer(), "+");
        run(20);
        const std::uint16_t bg0cnt = player->emulator().ioRegister(0x04000008);
        const std::uint32_t row9 = 0x06000000 + ((bg0cnt >> 8) & 0x1F) * 0x800 + 2 * 9 * 32;
        char watch[32], stopped[32];
        std::snprintf(watch, sizeof watch, "Z2,%x,2", row9);
        std::snprintf(stopped, sizeof stopped, "T05watch:%08x", row9);
        watchStop = stopped;
        sendPacket(watch);
        ASSERT_TRUE(waitForStop()) << "the watchpoint never stopped the program";
    }
    // A few passes for the stub's reply and the watched write to come.
    bool waitForStop() {
        std::string got;
        for (int i = 0; i < 20 && got.find(watchStop) == std::string::npos; ++i) got += answer(250);
        send("+");
        return got.find(watchStop) != std::string::npos;
    }
    std::string watchStop;  // the stop reply the watchpoint gives

    // The acknowledged reply to a packet: "+$BODY#CS", its checksum right; returns BODY.
    std::string exchange(const std::string& body) {
        sendPacket(body);
        const std::string reply = answer();
        EXPECT_EQ(reply.substr(0, 2), "+$") << body << ": " << reply;
        const auto hash = reply.rfind('#');
        if (reply.size() < 2 || hash == std::string::npos || hash + 3 != reply.size()) {
            ADD_FAILURE() << body << ": no whole packet in '" << reply << "'";
            return {};
        }
        const std::string got = reply.substr(2, hash - 2);
        EXPECT_EQ(reply.substr(hash + 1), checksum(got)) << "checksum of " << body << "'s reply";
        send("+");
        return got;
    }

    int port = 0;
    int client = -1;
};

// r15 of a 'g' reply: the 16th register, eight hex digits of little-endian bytes.
std::uint32_t pcOf(const std::string& registers) {
    std::uint32_t value = 0;
    for (int byte = 3; byte >= 0; --byte)
        value = value << 8 | std::uint32_t(std::stoul(registers.substr(15 * 8 + byte * 2, 2), nullptr, 16));
    return value;
}

TEST_F(PlayerGdb, HoldsTheProgramUntilTheDebuggerContinuesAndTheCartridgeStillWorks) {
    options.light = 0x5A;
    open(3);
    EXPECT_EQ(player->emulator().cycles(), 0u) << "ran before a debugger connected";
    EXPECT_EQ(player->status(), "GDB WAIT");

    client = connectTo(htonl(INADDR_LOOPBACK), port);
    ASSERT_GE(client, 0) << "no GDB stub on 127.0.0.1:" << port;
    EXPECT_NE(exchange("qSupported:swbreak+;hwbreak+").find("swbreak+"), std::string::npos);
    const std::string registers = exchange("g");
    ASSERT_GE(registers.size(), 16u * 8);
    EXPECT_EQ(pcOf(registers), player->emulator().pc()) << registers.substr(0, 136);
    EXPECT_EQ(player->emulator().cycles(), 0u);

    send("$g#00");  // a wrong checksum is refused
    EXPECT_EQ(answer(), "-");

    sendPacket("c");
    EXPECT_EQ(answer(), "+");
    run(30);
    EXPECT_GE(player->emulator().frames(), 25u) << "the program did not run on";
    EXPECT_EQ(player->status(), "");
    EXPECT_EQ(row(7).substr(0, 17), "Solar sensor = 5A");
    tap(SDLK_x);  // A: a rumble pulse
    run(15);
    tap(SDLK_UP);
    run(15);
    EXPECT_FALSE(player->emulator().rumbleLog().empty()) << "no rumble under the debugger";
    ASSERT_TRUE(std::filesystem::exists(options.save)) << "no save under the debugger";
    EXPECT_EQ(fileBytes(options.save).at(0), 0x19);

    send("\x03");  // Ctrl+C stops it again, with a stop reply
    const std::string stop = answer();
    EXPECT_EQ(stop.substr(0, 1), "$") << stop;
    const std::uint32_t frames = player->emulator().frames();
    run(3);
    EXPECT_EQ(player->emulator().frames(), frames);
    EXPECT_EQ(player->status(), "GDB STOP");
}

// A watchpoint puts the debugger's shim into the CPU's memory functions; a power cycle must
// neither wrap it in the wrapper's hooks (they would call each other without end) nor drop it.
TEST_F(PlayerGdb, APowerCycleKeepsTheWatchpointsWorking) {
    ASSERT_NO_FATAL_FAILURE(stopAtRow9Watchpoint());
    EXPECT_EQ(player->status(), "GDB STOP");

    press(SDLK_F5);  // under the debugger, the watchpoint set
    run();
    sendPacket("c");
    ASSERT_TRUE(waitForStop()) << "no stop at the watched entry after the power cycle";
    EXPECT_LT(player->emulator().frames(), 10u) << "no power cycle";
    EXPECT_EQ(player->status(), "GDB STOP");
}

// The sensor taken out and put back (N) while the watchpoint's shim sits in the CPU's memory
// functions: the wrapper's hooks change what they watch, never where they sit.
TEST_F(PlayerGdb, TheSensorKeyUnderAWatchpointKeepsBothWorking) {
    ASSERT_NO_FATAL_FAILURE(stopAtRow9Watchpoint());
    const bool fitted = player->emulator().lightSensor().value().has_value();
    press(SDLK_n);
    run();
    EXPECT_NE(player->emulator().lightSensor().value().has_value(), fitted);
    press(SDLK_n);
    run();
    sendPacket("c");
    ASSERT_TRUE(waitForStop()) << "no stop at the watched entry after the sensor key";
    EXPECT_EQ(player->status(), "GDB STOP");
}

TEST_F(PlayerGdb, ListensOnLoopbackOnly) {
    open(1);
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    std::optional<in_addr_t> outside;
    for (ifaddrs* i = list; i && !outside; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            const in_addr_t address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            if ((ntohl(address) >> 24) != 127) outside = address;
        }
    ::freeifaddrs(list);
    const int local = connectTo(htonl(INADDR_LOOPBACK), port);
    EXPECT_GE(local, 0) << "not even on loopback";
    if (local >= 0) ::close(local);
    if (!outside) GTEST_SKIP() << "this machine has no IPv4 address but loopback to try";
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &*outside, text, sizeof text);
    const int remote = connectTo(*outside, port);
    EXPECT_LT(remote, 0) << "the stub answered on " << text;
    if (remote >= 0) ::close(remote);
}

TEST_F(PlayerGdb, APortInUseIsRefused) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    player = std::make_unique<cartplay::Player>();
    std::string error;
    EXPECT_FALSE(player->open(options, error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
    ::close(taken);
}

}  // namespace
