// The kivreg program through a real HTTP proxy (tinyproxy) to the local
// directory server.

#include <thread>

#include "E2eFixture.h"

namespace kivreg::test {
namespace {

// tinyproxy in the foreground with a configuration of the test's own: its log
// and pid file in the test's directory, Basic authentication for one user,
// tunnels allowed to the directory's ports only. Stopped by its process id.
class TinyProxy {
public:
    TinyProxy(const std::filesystem::path& dir, const std::vector<std::string>& connectPorts)
        : m_log(dir / "tinyproxy.log"), m_port(closedPort()) {
        std::string conf = "Port " + m_port + "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\n" +
                           "LogFile \"" + m_log.string() + "\"\nPidFile \"" +
                           (dir / "tinyproxy.pid").string() + "\"\nAllow 127.0.0.1\n" +
                           "BasicAuth proxyuser proxy-pw\n";
        for (const std::string& p : connectPorts) conf += "ConnectPort " + p + "\n";
        writeFile(dir / "tinyproxy.conf", conf);
        m_child = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()});
        for (int i = 0; i < 500 && log().find("Accepting connections") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (log().find("Accepting connections") == std::string::npos)
            throw std::runtime_error("tinyproxy did not start");
    }
    ~TinyProxy() { m_child->stop(); }
    std::string url(const std::string& credentials = "proxyuser:proxy-pw@") const {
        return "http://" + credentials + "127.0.0.1:" + m_port;
    }
    const std::string& port() const { return m_port; }
    // The proxy's log: a request it carries adds a line "Request (...): <request line>".
    std::string log() const {
        return std::filesystem::exists(m_log) ? readFile(m_log) : std::string();
    }

private:
    std::filesystem::path m_log;
    std::string m_port;
    std::unique_ptr<Child> m_child;
};

class ThroughProxy : public E2e {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_dir / "plain");
        std::filesystem::create_directory(m_dir / "tls");
        m_http = std::make_unique<DirServer>(m_dir / "plain", ServerOptions{});
        m_https = std::make_unique<DirServer>(m_dir / "tls", ServerOptions{.https = true});
        std::filesystem::copy_file(testCert("ca.pem"), m_dir / "kivreg_trust.pem");
        m_proxy = std::make_unique<TinyProxy>(
            m_dir.path(), std::vector<std::string>{m_https->portText(), m_http->portText()});
    }
    RunResult run(bool https, std::map<std::string, std::string> env,
                  std::vector<std::string> more = {}) {
        const DirServer& server = https ? *m_https : *m_http;
        std::vector<std::string> args = connect(server);
        if (https) args.push_back("-usehttps");
        args.push_back("-httptrace");  // the trace, too, must keep the credentials to itself
        args.insert(args.end(), more.begin(), more.end());
        env.try_emplace("SECUDIR", m_dir.path().string());
        return kivreg(args, {.env = std::move(env)});
    }

    std::unique_ptr<DirServer> m_http, m_https;
    std::unique_ptr<TinyProxy> m_proxy;
};

TEST_F(ThroughProxy, RegistrationsFollowTheProxySettings) {
    const std::string proxy = m_proxy->url();
    const std::string using_ = "Using proxy: http://127.0.0.1:" + m_proxy->port();
    const std::string refused = "Failed to open HTTP connection!";
    const std::string unopened = "HTTP open status: false";
    const std::string ok = "HTTP response: Success. HTTP status code: 200";
    const std::string untrusted = (m_dir / "plain").string();  // no kivreg_trust.pem there
    const std::string closed = closedPort();
    const std::string viaProxy = "127.0.0.1 port " + m_proxy->port();
    const struct {
        const char* name;
        bool https;
        std::map<std::string, std::string> env;
        int exitCode;
        std::vector<std::string> logged;
        const char* proxySees;  // in the proxy's request line, or null when it sees nothing
        const char* reason;     // what the status file will show
    } cases[] = {
        // clang-format off
        {"https via https_proxy", true, {{"https_proxy", proxy}}, 0, {using_, ok},
         "CONNECT 127.0.0.1:", ""},
        {"http via http_proxy", false, {{"http_proxy", proxy}}, 0, {using_, ok},
         "POST http://127.0.0.1:", ""},
        {"https, wrong proxy password (tinyproxy: 401)", true,
         {{"HTTPS_PROXY", m_proxy->url("proxyuser:wrong-pw@")}}, 2,
         {"Proxy refused the tunnel: HTTP status 40", refused,
          "Proxy " + viaProxy + " refused the tunnel: HTTP status 401 (Unauthorized)"},
         "CONNECT 127.0.0.1:", "proxy"},
        {"http, no proxy credentials (tinyproxy: 407)", false, {{"all_proxy", m_proxy->url("")}},
         1, {"HTTP response: Failure. HTTP status code: 407",
             "HTTP status 407 (Proxy Authentication Required) from " + viaProxy},
         "POST http://127.0.0.1:", "http_status"},
        {"no_proxy bypass: https straight to the directory", true,
         {{"https_proxy", proxy}, {"no_proxy", "localhost,127.0.0.1"}}, 0,
         {"Using HTTPS", "Used URL: https://127.0.0.1:", ok}, nullptr, ""},
        {"https direct, directory not trusted", true, {{"SECUDIR", untrusted}}, 2,
         {unopened, refused, "TLS: certificate verify failed for 127.0.0.1 port " +
                                 m_https->portText() + ": unable to get local issuer certificate"},
         nullptr, "tls"},
        {"proxy port closed", true, {{"https_proxy", "http://127.0.0.1:" + closed}}, 2,
         {unopened, refused,
          "Could not connect to 127.0.0.1 port " + closed + " (the proxy): Connection refused"},
         nullptr, "proxy"},
        {"proxy host unknown", false, {{"http_proxy", "no-such-host.invalid"}}, 2,
         {"Using proxy: http://no-such-host.invalid:1080", unopened, refused,
          "Could not resolve host no-such-host.invalid (the proxy): "}, nullptr, "proxy"},
        {"unsupported scheme", true, {{"https_proxy", "socks5://proxyuser:proxy-pw@127.0.0.1:1"}},
         2, {"Unsupported proxy scheme: socks5", refused,
             "Could not use the proxy: Unsupported proxy scheme: socks5"}, nullptr, "proxy"},
        // clang-format on
    };
    size_t stored = 0;
    for (const auto& c : cases) {
        const size_t before = m_proxy->log().size();
        const RunResult r = run(c.https, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out;
        for (const std::string& line : c.logged) EXPECT_THAT(r.out, HasSubstr(line)) << c.name;
        EXPECT_EQ(r.out.find(using_) != std::string::npos, c.proxySees != nullptr) << c.name;
        for (const char* secret : {"proxy-pw", "wrong-pw", "s3cret-pw", "cHJveHl1c2Vy"})
            EXPECT_THAT(r.out, Not(HasSubstr(secret))) << c.name;
        const std::string seen = m_proxy->log().substr(before);
        if (c.proxySees != nullptr)
            EXPECT_THAT(seen, HasSubstr(c.proxySees)) << c.name;
        else
            EXPECT_EQ(seen.find("Request ("), std::string::npos) << c.name << "\n" << seen;
        stored += c.exitCode == 0;
        EXPECT_EQ(m_http->stored().size() + m_https->stored().size(), stored) << c.name;
    }
    EXPECT_EQ(m_https->stored().at(0), m_http->stored().at(0));

    // The program's options rule over the environment.
    const struct {
        std::vector<std::string> args;
        std::string environment;
        bool proxied;
    } options[] = {{{"--proxy", ""}, proxy, false},
                   {{"--proxy", proxy}, "http://127.0.0.1:" + closedPort(), true},
                   {{"--noproxy", "127.0.0.1"}, proxy, false}};
    for (const auto& o : options) {
        const RunResult r = run(true, {{"https_proxy", o.environment}}, o.args);
        EXPECT_EQ(r.exitCode, 0) << o.args[0] << "\n" << r.out;
        EXPECT_EQ(r.out.find(using_) != std::string::npos, o.proxied) << o.args[0];
    }
}

}  // namespace
}  // namespace kivreg::test
