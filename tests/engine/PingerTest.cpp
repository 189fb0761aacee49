// The pinger against a real local HTTP(S) listener (tests/engine/ping_listener.py), through the
// real libcurl; the fake HTTP layer only where timing is the point.
#include "engine/Pinger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <thread>

#include "FakeHttpPost.h"
#include "TestSupport.h"
#include "platform/CurlHttp.h"

namespace qv {
namespace {

using test::TempDir;

struct Received {
    std::string path, type, agent, body;
};

// One listener process: started on a free port, ended with the test.
class Listener {
public:
    explicit Listener(const std::string& log, const QStringList& tls = {}) : log_(log) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("python3", QStringList{QV_SOURCE_DIR "/tests/engine/ping_listener.py",
                                              QString::fromStdString(log)} +
                                      tls);
        if (process_.waitForReadyRead(10000)) port_ = process_.readLine().trimmed().toInt();
    }
    ~Listener() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    int port() const { return port_; }
    std::string Url(const std::string& host, const std::string& path) const {
        return host + ":" + std::to_string(port_) + path;
    }
    std::vector<Received> Requests() const {
        std::vector<Received> requests;
        for (const QByteArray& line : QByteArray::fromStdString(test::ReadFile(log_)).split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            requests.push_back(
                {o["path"].toString().toStdString(), o["type"].toString().toStdString(),
                 o["agent"].toString().toStdString(),
                 QByteArray::fromBase64(o["body"].toString().toLatin1()).toStdString()});
        }
        return requests;
    }

private:
    std::string log_;
    QProcess process_;
    int port_ = 0;
};

// Runs the event loop until done() or timeout_ms passed; the time it took.
int64_t LoopUntil(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return timer.elapsed();
}

TPingTiming ShortTiming(std::vector<int> backoff_ms) {
    TPingTiming timing;
    timing.backoff_ms = std::move(backoff_ms);
    return timing;
}

class PingerHttp : public testing::Test {
protected:
    void SetUp() override {
        // The listener is local: no proxy of the test machine's in between.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_NE(listener_.port(), 0);
    }
    TPinger::TWarningEvent Record() {
        return [this](const std::string& line) { warnings_.push_back(line); };
    }
    TempDir dir_;
    Listener listener_{dir_ / "requests.log"};
    std::vector<std::string> warnings_;
};

TEST_F(PingerHttp, StartSuccessAndFailInOrderWithTheLastLine) {
    TPinger pinger(Record());
    const std::string url =
        listener_.Url("http://127.0.0.1", "/0b6a1c2e-3f4d-4e5f-8a9b-0c1d2e3f4a5b/");
    std::string long_line;
    for (int i = 0; i < 4000; ++i) long_line += "中";  // 12 000 bytes, 3 each
    pinger.Ping(url, TPingKind::Start, "開始備份 sales");
    pinger.Ping(url, TPingKind::Success, long_line);
    pinger.Ping(url, TPingKind::Fail, "備份失敗/srv/x.gbk:I/O error");
    ASSERT_TRUE(pinger.WaitIdle(15000));

    const std::vector<Received> got = listener_.Requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].path, "/0b6a1c2e-3f4d-4e5f-8a9b-0c1d2e3f4a5b/start");
    EXPECT_EQ(got[0].body, "開始備份 sales");
    EXPECT_EQ(got[1].path, "/0b6a1c2e-3f4d-4e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(got[1].body, long_line.substr(0, 9999));  // whole characters within 10 000 bytes
    EXPECT_EQ(got[2].path, "/0b6a1c2e-3f4d-4e5f-8a9b-0c1d2e3f4a5b/fail");
    EXPECT_EQ(got[2].body, "備份失敗/srv/x.gbk:I/O error");
    for (const Received& r : got) {
        EXPECT_EQ(r.type, "text/plain; charset=utf-8");
        EXPECT_EQ(r.agent, std::string("quorvane/") + QUORVANE_VERSION);
    }
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(PingerHttp, AServerErrorIsRetriedThenOneWarningAndAClientErrorIsNot) {
    TPinger pinger(Record(), nullptr, ShortTiming({20, 20}));
    pinger.Ping(listener_.Url("http://127.0.0.1", "/s500/abcdef0123456789"), TPingKind::Success,
                "x");
    pinger.Ping(listener_.Url("http://user:pw@127.0.0.1", "/s404/gone"), TPingKind::Start, "y");
    ASSERT_TRUE(pinger.WaitIdle(15000));

    std::vector<std::string> paths;
    for (const Received& r : listener_.Requests()) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/s500/abcdef0123456789", "/s500/abcdef0123456789",
                                               "/s500/abcdef0123456789", "/s404/gone/start"}));
    const std::string port = std::to_string(listener_.port());
    EXPECT_EQ(warnings_,
              (std::vector<std::string>{
                  "無法送出通知 http://127.0.0.1:" + port + "/s500/***:HTTP 500",
                  "無法送出通知 http://127.0.0.1:" + port + "/s404/gone/start:HTTP 404"}));
}

TEST_F(PingerHttp, AListenerThatNeverAnswersDelaysNothingAndIsOneWarning) {
    TPingTiming timing = ShortTiming({50, 50});
    timing.limits = {1000, 400};
    auto pinger = std::make_unique<TPinger>(Record(), nullptr, timing);
    const std::string url = listener_.Url("http://127.0.0.1", "/hang/Ab3dE9xYz1");
    QElapsedTimer timer;
    timer.start();
    pinger->Ping(url, TPingKind::Start, "x");
    EXPECT_LT(timer.elapsed(), 50);

    LoopUntil([&] { return !warnings_.empty(); }, 10000);
    const int64_t took = timer.elapsed();
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].rfind("無法送出通知 http://127.0.0.1:" +
                                     std::to_string(listener_.port()) + "/hang/***/start:",
                                 0),
              0u)
        << warnings_[0];
    EXPECT_NE(warnings_[0].find("timed out"), std::string::npos) << warnings_[0];
    EXPECT_EQ(listener_.Requests().size(), 3u);  // each try answered by its own time-out
    EXPECT_GE(took, 3 * 400);
    EXPECT_LT(took, 3 * 400 + 2 * 50 + 1500);

    // Ended while a try of the full 10 s hangs: the pinger stops it and never waits long.
    pinger = std::make_unique<TPinger>(Record());
    pinger->Ping(url, TPingKind::Success, "y");
    LoopUntil([&] { return listener_.Requests().size() == 4; }, 5000);
    ASSERT_EQ(listener_.Requests().size(), 4u);
    timer.restart();
    pinger.reset();
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(warnings_.size(), 1u);
}

TEST(Pinger, OneBeingRetriedKeepsTheOthersWaitingAndAnEndStopsItsWait) {
    auto fake = std::make_unique<FakeHttpPost>(std::deque<THttpResult>{{false, 503, "HTTP 503"}});
    FakeHttpPost& http = *fake;
    std::vector<std::string> warnings;
    auto pinger = std::make_unique<TPinger>([&](const std::string& w) { warnings.push_back(w); },
                                            std::move(fake), ShortTiming({30000}));
    pinger->Ping("https://hc-ping.com/first", TPingKind::Start, "");
    LoopUntil([&] { return http.Calls().size() == 1; }, 5000);
    // The first now waits to be tried again; the queue holds kMaxWaiting more, then drops the
    // oldest.
    for (size_t i = 0; i <= TPinger::kMaxWaiting; ++i)
        pinger->Ping("https://hc-ping.com/n" + std::to_string(i), TPingKind::Success, "");
    LoopUntil([&] { return !warnings.empty(); }, 5000);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "無法送出通知 https://hc-ping.com/n0:too many notifications waiting"}));
    ASSERT_EQ(http.Calls().size(), 1u);
    EXPECT_EQ(http.Calls()[0].limits.total_ms, 10000);
    EXPECT_EQ(http.Calls()[0].limits.connect_ms, 10000);

    QElapsedTimer timer;
    timer.start();
    pinger.reset();
    EXPECT_LT(timer.elapsed(), 500);
}

TEST(Pinger, AllTriesOfOnePingEndWithinItsTime) {
    const TPingTiming defaults;
    int worst = defaults.limits.total_ms;
    for (int wait : defaults.backoff_ms) worst += wait + defaults.limits.total_ms;
    EXPECT_LE(worst, defaults.overall_ms);
    EXPECT_LE(defaults.overall_ms, 60000);
    EXPECT_LE(defaults.limits.total_ms, 10000);

    // Waits that would outlast the time: the tries are cut short, then given up.
    auto fake = std::make_unique<FakeHttpPost>(std::deque<THttpResult>{{false, 0, "refused"}});
    FakeHttpPost& http = *fake;
    std::vector<std::string> warnings;
    TPingTiming timing = ShortTiming({100, 100, 100, 100});
    timing.overall_ms = 250;
    TPinger pinger([&](const std::string& w) { warnings.push_back(w); }, std::move(fake), timing);
    pinger.Ping("http://h/p", TPingKind::Start, "");
    ASSERT_TRUE(pinger.WaitIdle(5000));
    const std::vector<FakeHttpPost::Call> calls = http.Calls();
    ASSERT_GE(calls.size(), 2u);
    ASSERT_LE(calls.size(), 3u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_LE(calls[i].limits.total_ms, 250 - 100 * int(i));
    EXPECT_EQ(warnings, (std::vector<std::string>{"無法送出通知 http://h/p/start:refused"}));
}

TEST(Pinger, AddressesAndTheirMaskedForm) {
    EXPECT_EQ(PingUrl("https://hc-ping.com/uuid", TPingKind::Start),
              "https://hc-ping.com/uuid/start");
    EXPECT_EQ(PingUrl("https://hc-ping.com/uuid/", TPingKind::Success), "https://hc-ping.com/uuid");
    EXPECT_EQ(PingUrl("https://hc-ping.com/uuid//", TPingKind::Fail),
              "https://hc-ping.com/uuid/fail");
    EXPECT_EQ(PingUrl("https://k.example/api/push/T0k?status=up", TPingKind::Fail),
              "https://k.example/api/push/T0k/fail?status=up");

    EXPECT_EQ(MaskedUrl("https://hc-ping.com/0b6a1c2e-3f4d-4e5f-8a9b-0c1d2e3f4a5b/start"),
              "https://hc-ping.com/***/start");
    EXPECT_EQ(MaskedUrl("https://hc-ping.com/ping/abcd1234/db-backup/fail"),
              "https://hc-ping.com/ping/***/***/fail");
    EXPECT_EQ(MaskedUrl("https://me:secret@kuma.example:3001/api/push/Ab3dE9x?status=up&msg=OK"),
              "https://kuma.example:3001/api/push/***");
    EXPECT_EQ(MaskedUrl("https://ntfy.sh/Backups/"), "https://ntfy.sh/***/");
    EXPECT_EQ(MaskedUrl("https://ntfy.sh/x9/sales#top"), "https://ntfy.sh/x9/sales");
    EXPECT_EQ(MaskedUrl("http://[::1]:8080"), "http://[::1]:8080/");
    EXPECT_EQ(MaskedUrl("http://u:p@host?token=abc"), "http://host/");
    EXPECT_EQ(MaskedUrl("hc-ping.com/0b6a1c2e"), "***");
}

TEST(CurlHttpPost, ALibraryThatCannotBeLoadedIsAFailedRequest) {
    CurlHttpPost http("libcurl-quorvane-missing.so.4");
    std::atomic<bool> stop{false};
    const THttpResult result = http.Post("http://127.0.0.1:9/", "x", {}, stop);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("libcurl-quorvane-missing.so.4"), std::string::npos)
        << result.error;
}

// HTTPS: a CA of the test's own, trusted the way the system trusts one (appended to the system
// bundle, which a private mount namespace shows in place of the real one), and the pings that
// must not go out: a certificate of another name, one no trusted CA signed.
void OpenSsl(const TempDir& dir, const std::string& args) {
    const std::string command = "cd '" + dir.path() + "' && openssl " + args + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(PingerTls, VerifiedAgainstTheSystemStore) {
    TempDir dir;
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    OpenSsl(dir, "req -x509 " + ec +
                     " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Quorvane test CA'"
                     " -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=critical,keyCertSign,cRLSign");
    OpenSsl(dir, "req " + ec + " -keyout good.key -out good.csr -subj /CN=localhost");
    test::WriteFile(dir / "good.ext",
                    "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n");
    OpenSsl(dir,
            "x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            " -extfile good.ext -out good.pem");
    OpenSsl(dir, "req -x509 " + ec +
                     " -keyout rogue.key -out rogue.pem -days 2 -subj /CN=localhost"
                     " -addext subjectAltName=DNS:localhost");
    test::WriteFile(dir / "bundle.crt", test::ReadFile("/etc/ssl/certs/ca-certificates.crt") +
                                            test::ReadFile(dir / "ca.pem"));

    QProcess inner;
    inner.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_PING_TLS_DIR", QString::fromStdString(dir.path()));
    inner.setProcessEnvironment(env);
    inner.start("unshare", {"-m", "sh", "-c",
                            "mount --bind \"$1\" /etc/ssl/certs/ca-certificates.crt && exec \"$2\" "
                            "--gtest_filter=PingerInMountNamespace.*",
                            "sh", QString::fromStdString(dir / "bundle.crt"),
                            QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(inner.waitForFinished(60000));
    const std::string output = inner.readAll().toStdString();
    EXPECT_EQ(inner.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// Run by the test above only, inside its mount namespace.
TEST(PingerInMountNamespace, SendsOnlyWhereTheCertificateVerifies) {
    const char* dir = std::getenv("QV_PING_TLS_DIR");
    ASSERT_NE(dir, nullptr) << "run by PingerTls.VerifiedAgainstTheSystemStore only";
    const std::string d = dir;
    Listener good(d + "/good.log", {QString::fromStdString(d + "/good.pem"),
                                    QString::fromStdString(d + "/good.key")});
    Listener rogue(d + "/rogue.log", {QString::fromStdString(d + "/rogue.pem"),
                                      QString::fromStdString(d + "/rogue.key")});
    ASSERT_NE(good.port(), 0);
    ASSERT_NE(rogue.port(), 0);
    std::vector<std::string> warnings;
    TPinger pinger([&](const std::string& w) { warnings.push_back(w); }, nullptr,
                   ShortTiming({10}));
    pinger.Ping(good.Url("https://localhost", "/tlsok"), TPingKind::Success, "sent");
    pinger.Ping(good.Url("https://127.0.0.1", "/othername"), TPingKind::Success, "not sent");
    pinger.Ping(rogue.Url("https://localhost", "/rogue"), TPingKind::Success, "not sent");
    ASSERT_TRUE(pinger.WaitIdle(30000));

    const std::vector<Received> got = good.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/tlsok");
    EXPECT_EQ(got[0].body, "sent");
    EXPECT_TRUE(rogue.Requests().empty());
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("無法送出通知 " + good.Url("https://127.0.0.1", "/***:"), 0), 0u)
        << warnings[0];
    EXPECT_EQ(warnings[1].rfind("無法送出通知 " + rogue.Url("https://localhost", "/rogue:"), 0), 0u)
        << warnings[1];
    for (const std::string& w : warnings) EXPECT_NE(w.find("certificate"), std::string::npos) << w;
}

}  // namespace
}  // namespace qv
