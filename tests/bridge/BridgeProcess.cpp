/*
 * Starts and watches the outside processes the bridge tests drive: the development-configuration
 * tool, the Python whitelist server, the bridge and the Python WebSocket client. It also provides
 * a UDP socket posing as a name server that never answers. Each child writes its output to a file,
 * and results are read back from files: the whitelist server's port from the first line of its
 * output, the bridge's ports from port.conf in its folder. makeDevConfig must run on a folder
 * before a WhitelistServer or BridgeProcess uses it, because the server is given that folder's
 * whitelist-signing-key.pem and the bridge runs there; configureForApis does both steps.
 */
#include "BridgeProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/PortFile.h"

using namespace testing_support;

namespace {

// Splits at newlines; a final newline adds no empty line, and empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// A name no other process uses: the pid alone repeats across PID namespaces that share /tmp,
// and a stale file of that name would be read before the child truncates it.
std::string uniqueFile(const std::string& stem) {
    // The tag is built once, on the first call, and the atomic counter numbers every call, so
    // names within one process differ as well: stem-tag-0, stem-tag-1.
    static std::atomic<int> counter{0};
    static const std::string processTag = [] {
        std::random_device random;
        return std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
    }();
    return (std::filesystem::temp_directory_path() / (stem + "-" + processTag + "-" + std::to_string(counter++)))
        .string();
}

}  // namespace

std::string BridgeTestPaths::bridge() { return KV_BRIDGE_BINARY; }
std::string BridgeTestPaths::makeDevConfig() { return KV_MAKE_DEV_CONFIG; }
std::string BridgeTestPaths::script(const std::string& name) { return std::string(KV_BRIDGE_TEST_DIR) + "/" + name; }

// The tool runs with a 60 s limit, with stdout and stderr in one log inside dir; that log is
// removed on success and kept and quoted in the exception on any other status.
void makeDevConfig(const std::string& dir, int version) {
    ChildOptions options;
    options.stdoutPath = dir + "/make-dev-config.log";
    options.stderrPath = options.stdoutPath;
    // Every test's configuration shares one set of keys of the build: making them is most of the work.
    std::vector<std::string> arguments{"bash", BridgeTestPaths::makeDevConfig(), "--build-dir", KV_BUILD_DIR,
                                       "--keys", std::string(KV_BUILD_DIR) + "/test-dev-keys"};
    if (version)
        arguments.insert(arguments.end(), {"--version", std::to_string(version)});
    arguments.push_back(dir);
    const int status = runToExit("/bin/bash", arguments, options, std::chrono::seconds(60));
    if (status != 0)
        throw std::runtime_error("make-dev-config failed: " + readFile(options.stdoutPath));
    std::filesystem::remove(options.stdoutPath);
}

WhitelistServer::WhitelistServer(const std::string& dir, const std::string& document, const std::string& staticDir,
                                 Behaviour behaviour) {
    // The document and the output get fresh temporary names, so several servers can share one
    // folder.
    const std::string documentPath = uniqueFile("whitelist") + ".json";
    writeFile(documentPath, document);
    ChildOptions options;
    options.stdoutPath = outPath = uniqueFile("whitelist-server") + ".out";
    std::vector<std::string> arguments{"python3", BridgeTestPaths::script("whitelist_server.py")};
    if (behaviour == Silent)
        arguments.push_back("--silent");
    arguments.insert(arguments.end(), {dir + "/whitelist-signing-key.pem", documentPath});
    if (!staticDir.empty())
        arguments.push_back(staticDir);
    process = std::make_unique<ChildProcess>("/usr/bin/python3", arguments, options);
    // The port is the first line the server writes; waiting for its newline means stoi sees the
    // whole number, and stoi stops at that newline.
    if (!waitUntil([&] { return readFile(options.stdoutPath).find('\n') != std::string::npos; },
                   std::chrono::seconds(10)))
        throw std::runtime_error("whitelist server did not start");
    serverPort = std::stoi(readFile(options.stdoutPath));
}

// The output holds the port line first and then one line per request.
std::vector<std::string> WhitelistServer::requests() const {
    std::vector<std::string> received = lines(readFile(outPath));
    if (!received.empty())
        received.erase(received.begin());  // the port
    return received;
}

SilentNameServer::SilentNameServer(const std::string& dir, const std::string& address, int timeoutSeconds)
    : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), confPath(dir + "/resolv.conf") {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("cannot listen on " + address + ":53/udp: " + std::strerror(errno));
    // attempts:1 with the given timeout makes the resolver send each query once and wait the whole
    // timeout for an answer that never comes.
    writeFile(confPath, "nameserver " + address + "\noptions timeout:" + std::to_string(timeoutSeconds) +
                            " attempts:1\n");
}

SilentNameServer::~SilentNameServer() {
    if (fd >= 0)
        ::close(fd);
}

// Drains the queued queries without blocking until recvfrom fails, and counts distinct source
// address and port pairs across all calls, so repeats from one socket count once.
std::size_t SilentNameServer::lookups() {
    char query[512];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    while (::recvfrom(fd, query, sizeof query, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size) >= 0) {
        askers.insert({from.sin_addr.s_addr, from.sin_port});
        // recvfrom overwrites size with the address length, so it is reset before each call.
        size = sizeof from;
    }
    return askers.size();
}

BridgeProcess::BridgeProcess(const std::string& folder,
                             const std::vector<std::pair<std::string, std::string>>& environment,
                             const std::string& resolvConf, const std::string& program)
    : dir(folder) {
    ChildOptions options;
    options.environment = environment;
    options.workDir = dir;
    options.stdoutPath = dir + "/bridge.out";
    options.stderrPath = dir + "/bridge.err";
    if (resolvConf.empty()) {
        // Without a resolver file the bridge starts directly, with keyvale-portmere as argv[0].
        process = std::make_unique<ChildProcess>(program, std::vector<std::string>{"keyvale-portmere"}, options);
        return;
    }
    // unshare and the shell exec into the bridge, so the child's pid is the bridge's.
    process = std::make_unique<ChildProcess>(
        "/usr/bin/unshare",
        std::vector<std::string>{"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                 "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\"", resolvConf, program},
        options);
}

BridgeProcess::~BridgeProcess() {
    // HasFailure covers the running test, so output is printed only for tests that failed.
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "bridge out:\n%s\nbridge err:\n%s\n", out().c_str(), err().c_str());
}

bool BridgeProcess::waitUntilServing(std::chrono::milliseconds timeout) {
    // Polls port.conf until its plain port reads as positive.
    return waitUntil([&] { return plainPort() > 0; }, timeout);
}

int BridgeProcess::exitCode(std::chrono::milliseconds timeout) {
    const auto status = process->waitFor(timeout);
    // Gives -1 both for a process still running at the timeout and for one ended by a signal.
    if (!status || !WIFEXITED(*status))
        return -1;
    return WEXITSTATUS(*status);
}

long BridgeProcess::residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(process->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::string BridgeProcess::out() const { return readFile(dir + "/bridge.out"); }
std::string BridgeProcess::err() const { return readFile(dir + "/bridge.err"); }
int BridgeProcess::tlsPort() const { return readPortFile(dir + "/port.conf").tls; }
int BridgeProcess::plainPort() const { return readPortFile(dir + "/port.conf").plain; }

std::unique_ptr<WhitelistServer> configureForApis(const std::string& dir, const std::string& apiFamily) {
    makeDevConfig(dir);
    return std::make_unique<WhitelistServer>(
        dir, R"({"whitelist":["$ORIGIN"],"latency":3600,"wsapi":[")" + apiFamily + R"(\\..*"]})");
}

std::unique_ptr<BridgeProcess> startServingBridge(const std::string& dir,
                                                  const std::vector<std::pair<std::string, std::string>>& environment,
                                                  const std::string& program) {
    auto bridge = std::make_unique<BridgeProcess>(dir, environment, "", program);
    if (!bridge->waitUntilServing())
        throw std::runtime_error("the bridge does not serve:\n" + bridge->out() + bridge->err());
    return bridge;
}

std::vector<std::string> wsExchange(const std::string& url, int count, const std::vector<std::string>& texts,
                                    const std::string& origin, const std::string& caFile, bool timed) {
    std::vector<std::string> arguments{"python3", BridgeTestPaths::script("ws_client.py"), url, std::to_string(count)};
    if (!origin.empty())
        arguments.insert(arguments.end(), {"--origin", origin});
    if (!caFile.empty())
        arguments.insert(arguments.end(), {"--cafile", caFile});
    else if (url.rfind("wss:", 0) == 0)
        arguments.push_back("--insecure");
    if (timed)
        arguments.push_back("--timed");
    arguments.insert(arguments.end(), texts.begin(), texts.end());
    ChildOptions options;
    options.stdoutPath = uniqueFile("ws-client") + ".out";
    const int status = runToExit("/usr/bin/python3", arguments, options, std::chrono::seconds(30));
    // The file may be missing when the client failed before writing it; it is removed either way.
    const std::string output = std::filesystem::exists(options.stdoutPath) ? readFile(options.stdoutPath) : "";
    std::filesystem::remove(options.stdoutPath);
    if (status != 0)
        return {"client failed with " + std::to_string(status)};
    return lines(output);
}
