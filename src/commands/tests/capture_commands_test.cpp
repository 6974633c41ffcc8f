// The position capture, its cancel and the centering pings against a loopback HTTP server that
// serves the sweeps, on the simulated rig (manual clock: once its streams run, a capture moves
// simulated time at full speed).

#include "commands_fixture.hpp"

#include "sonmerith/commands/capture_answer_text.hpp"
#include "sonmerith/commands/sweep_download.hpp"
#include "sonmerith/core/wav.hpp"
#include "sonmerith/testing/https_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace sonmerith::commands::test {
namespace {

using sonmerith::testing::HttpsServer;
using sonmerith::testing::TempDir;

// Serves both as the path in the expected requests and, under the server's root directory, as the
// place of the sweep file.
constexpr const char* kSweepPath = "/api/v1/capture/sweep";

// The keys come in the order the object holds them. The lists compared with this are not
// alphabetical, so they also pin the order in which the answers are written.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A socket on 127.0.0.1 that accepts connections into its backlog and never answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which asks the system for a free one;
        // getsockname below reads back which one it gave.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The system completes connections into the backlog without an accept call, so a client
        // connects normally and then waits for an answer that does not come.
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The port is stored in network byte order and has to be converted before it goes into an
        // address text.
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Whether anyone has connected (without taking the connection).
    bool contacted() const {
        // A listening socket counts as readable once a connection waits in its backlog. The zero
        // timeout makes select return at once, and its first argument is the highest descriptor
        // plus one.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd_, &ready);
        timeval none{};
        return ::select(fd_ + 1, &ready, nullptr, nullptr, &none) > 0;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(SweepAddress, NumbersAreTheirShortestPlainDecimals) {
    // The float 0.3f is written as 0.3, the shortest decimal that reads back as the same float,
    // and not as 0.300000012. Whole numbers carry no point, and 1e-7 and 1e20 are written out
    // without an exponent.
    EXPECT_EQ(sweep_url("http://127.0.0.1:8002", 0.3f, 100, 22000),
              "http://127.0.0.1:8002/api/v1/capture/sweep?duration_s=0.3&start_hz=100&end_hz=22000");
    EXPECT_EQ(sweep_url("http://127.0.0.1:8005", 25, 20, 20000),
              "http://127.0.0.1:8005/api/v1/capture/sweep?duration_s=25&start_hz=20&end_hz=20000");
    EXPECT_EQ(sweep_url("http://h", 1e-7f, 0.1f, 1e20f),
              "http://h/api/v1/capture/sweep?duration_s=0.0000001&start_hz=0.1&end_hz=100000000000000000000");
}

TEST(SweepDownload, FailuresNameTheFullAddress) {
    TempDir root{"sonmerith-sweeps"};
    HttpsServer server(root.path(), HttpsServer::Scheme::Http);
    // The server's root is an empty directory here, so the sweep's path gives a 404.
    const std::string missing = sweep_url(server.base_url(), 6, 20, 20000);
    const auto not_found = fetch_sweep(missing);
    ASSERT_FALSE(not_found);
    // The address appears twice: once from the sweep fetch that wraps the error, and once from the
    // client's own description of it.
    EXPECT_EQ(not_found.error(),
              core::AudioError::device("fetch sweep (" + missing + "): " + missing + ": status code 404"));

    // The connection itself succeeds, so the failure has to be the 300 ms timeout and not a
    // refused connection.
    SilentListener silent;
    const std::string never = sweep_url(silent.base_url(), 6, 20, 20000);
    const auto timed_out = fetch_sweep(never, std::chrono::milliseconds(300));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().detail(), "fetch sweep (" + never + "): " + never + ": timed out after 300 ms");
}

TEST(CaptureAnswerText, IsWhatTheRecordsWriterWritesWithNullForWhatIsNotFinite) {
    core::CaptureResult result;
    // The corners of the number format: a signed zero, the smallest and the largest finite
    // magnitudes, values with and without an exponent, and the three kinds that JSON cannot
    // express.
    result.samples = {0.0f,
                      -0.0f,
                      1.0f,
                      -5.0f,
                      0.1f,
                      1e-45f,
                      -3.4028235e38f,
                      1e30f,
                      0.33333334f,
                      std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(),
                      123456.78f,
                      2.5e-8f};
    // Ordinary values with many digits, in numbers, between -0.5 and 0.5.
    for (int i = 0; i < 2000; ++i) result.samples.push_back(std::sin(static_cast<float>(i) * 0.01f) * 0.5f);
    result.sr = 48000;
    result.short_start = 14400;
    result.long_l_start = 62400;
    result.long_r_start = 374400;
    result.short_duration_s = 0.3f;
    result.long_duration_s = 6;
    result.start_hz = 20;
    // A value outside the samples that is not finite must become null as well.
    result.end_hz = std::numeric_limits<float>::quiet_NaN();
    const std::string text = capture_answer_text(result);
    // Equality with the general writer alone would pass if both were wrong in the same way, so the
    // start and the end are also compared with literal text below.
    EXPECT_EQ(text, core::json_text(core::to_json(result)));
    EXPECT_TRUE(
        text.starts_with(R"({"samples":[0.0,-0.0,1.0,-5.0,0.1,1e-45,-3.4028235e+38,1e+30,0.33333334,null,null,null,)"))
        << text.substr(0, 120);
    EXPECT_TRUE(text.ends_with(
        R"(],"sr":48000,"short_start":14400,"long_l_start":62400,"long_r_start":374400,"short_duration_s":0.3,"long_duration_s":6.0,"start_hz":20.0,"end_hz":null})"));
}

// Sets up the simulated room and a server with one sweep file. A test points the engine's address
// at that server and marks the engine ready before it expects a download.
class CaptureCommands : public CommandsTest {
protected:
    CaptureCommands() {
        // The USB interface's speakers on outputs 2 and 3 reach its microphone on input 0.
        rig.system().add_acoustic_path({rig.usb, 2, rig.usb, 0, 120, 0.5f});
        rig.system().add_acoustic_path({rig.usb, 3, rig.usb, 0, 200, 0.5f});
        // The members, the server included, are built before this body runs, but no request is
        // made until a test starts, so the file is in place in time.
        std::filesystem::create_directories(root / "api" / "v1" / "capture");
        // One second of a tone serves as every sweep.
        std::vector<float> sweep(48000);
        for (std::size_t i = 0; i < sweep.size(); ++i) sweep[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
        const auto wav = core::write_wav_f32_mono(sweep, 48000);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before it is served.
        std::ofstream(root / "api" / "v1" / "capture" / "sweep", std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }

    // Both parts are needed: an address without the ready flag is refused before any request, as
    // the first of the fixture's tests shows.
    void sidecar_ready(const std::string& base) {
        engine_url->set(base);
        engine_ready->ready = true;
    }
    // The default of 1 second matches the length of the served file. The short sweep has no
    // argument here; the command asks for its 0.3 seconds by itself.
    Json capture_args(std::uint64_t channel, float long_duration_s = 1) {
        return Json{{"input_id", "usb"},
                    {"output_id", "usb"},
                    {"input_channel", 0},
                    {"ch_l", 2},
                    {"ch_r", 3},
                    {"long_duration_s", long_duration_s},
                    {"start_hz", 20},
                    {"end_hz", 20000},
                    {"on_progress", shell::headless::Page::channel_argument(channel)}};
    }
    Json centering_args(std::uint64_t channel) {
        return Json{{"input_id", "usb"},  {"output_id", "usb"},
                    {"input_channel", 0}, {"ch_l", 2},
                    {"ch_r", 3},          {"on_capture", shell::headless::Page::channel_argument(channel)}};
    }
    // Waits (bounded, real time) until the server has seen `count` requests.
    bool await_requests(std::size_t count) {
        // The server's log is polled in real time, since the rig's manual clock says nothing about
        // the network. The deadline keeps a missing request from hanging the test.
        const auto give_up = std::chrono::steady_clock::now() + 30s;  // generous: sanitized, busy cores
        while (server.request_lines().size() < count && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        // The log is read once more, so requests that arrived just as the time ran out still
        // count.
        return server.request_lines().size() >= count;
    }
    // Delays each answer on the sweep's path. For 0.3 the text is {"routes":
    // {"/api/v1/capture/sweep": {"delay_s": 0.300000}}}, which leaves a test time to act while a
    // download is under way.
    void slow_sweeps(double seconds) {
        server.set_routes(R"({"routes": {")" + std::string(kSweepPath) + R"(": {"delay_s": )" +
                          std::to_string(seconds) + "}}}");
    }

    // Declared before the server and so destroyed after it: the directory is there for as long as
    // the server can read from it.
    TempDir root{"sonmerith-sweeps"};
    HttpsServer server{root.path(), HttpsServer::Scheme::Http};
};

TEST_F(CaptureCommands, BeforeTheSidecarHasProvedItselfNothingIsAskedAndNoDeviceOpens) {
    SilentListener listener;
    // Only the address is set, not the ready flag, so a request that went out too early would
    // reach the listener and show up in contacted().
    engine_url->set(listener.base_url());
    const std::string base = listener.base_url();
    EXPECT_EQ(err("capture_position", capture_args(page().new_channel(), 6)),
              (Json{{"kind", "device"},
                    {"detail", "fetch sweep (" + base +
                                   "/api/v1/capture/sweep?duration_s=6&start_hz=20&end_hz=20000): the engine has not "
                                   "passed its health check yet"}}));
    // Centering asks for a sweep of its own, 0.3 seconds from 100 to 22000 Hz, whatever the
    // capture's arguments are.
    EXPECT_EQ(err("start_centering", centering_args(page().new_channel())),
              (Json{{"kind", "device"},
                    {"detail", "fetch sweep (" + base +
                                   "/api/v1/capture/sweep?duration_s=0.3&start_hz=100&end_hz=22000): the engine has "
                                   "not passed its health check yet"}}));
    EXPECT_FALSE(listener.contacted());
    // No cycles on the interface means that its streams did not run, so the refusal came before
    // any sound.
    EXPECT_EQ(rig.system().counters(rig.usb).cycles, 0u);
}

TEST_F(CaptureCommands, ACaptureAsksForBothSweepsReportsItsPhasesInOrderAndAnswersThePlan) {
    sidecar_ready(server.base_url());
    const std::uint64_t channel = page().new_channel();
    const Json result = ok("capture_position", capture_args(channel));
    // The order matters as well as the content: the long sweep is fetched first, then the short
    // one with the same frequency range.
    EXPECT_EQ(
        server.request_lines(),
        (std::vector<std::string>{std::string("GET ") + kSweepPath + "?duration_s=1&start_hz=20&end_hz=20000",
                                  std::string("GET ") + kSweepPath + "?duration_s=0.3&start_hz=20&end_hz=20000"}));
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"samples", "sr", "short_start", "long_l_start", "long_r_start",
                                                         "short_duration_s", "long_duration_s", "start_hz", "end_hz"}));
    EXPECT_EQ(result["sr"], 48000);
    // At 48000 samples a second, 14400 is 0.3 s of silence before the short sweep. The left long
    // sweep starts 48000 samples later, at 62400, and the right one 72000 after that, at 134400.
    EXPECT_EQ(result["short_start"], 14400);
    EXPECT_EQ(result["long_l_start"], 62400);
    EXPECT_EQ(result["long_r_start"], 48000 + 86400);
    // The parts add up to 225600 samples: the right sweep's start at 134400, its 48000 samples and
    // a tail of 43200, or 0.9 s.
    EXPECT_EQ(result["samples"].size(), 48000u + 86400 + 48000 + 43200);
    EXPECT_EQ(result["long_duration_s"], 1.0);
    EXPECT_EQ(result["start_hz"], 20.0);

    const std::vector<Json> progress = page().channel_messages(channel);
    ASSERT_FALSE(progress.empty());
    const std::vector<std::string> phases = {"preroll", "short", "longL", "longR", "tail"};
    // The furthest phase seen so far. A report may repeat a phase or skip one, but an index below
    // this one fails.
    std::size_t reached = 0;
    for (const Json& report : progress) {
        EXPECT_EQ(keys_of(report), (std::vector<std::string>{"phase", "elapsed_s", "total_s"}));
        const auto at = std::ranges::find(phases, report["phase"].get<std::string>());
        ASSERT_NE(at, phases.end()) << report.dump();
        const auto index = static_cast<std::size_t>(at - phases.begin());
        EXPECT_GE(index, reached) << "phases go forward only";
        reached = index;
        // The whole plan, 225600 samples or 4.7 s, is the total in every report and does not
        // change along the way.
        EXPECT_FLOAT_EQ(report["total_s"].get<float>(), 225600.0f / 48000.0f);
    }
}

TEST_F(CaptureCommands, ACancelDuringTheDownloadsEndsTheCaptureAtItsFirstCheck) {
    // With nothing to stop, a cancel is no error and answers null, the same as one that stops a
    // capture.
    EXPECT_EQ(ok("cancel_capture"), Json(nullptr)) << "before any capture";
    sidecar_ready(server.base_url());
    slow_sweeps(0.3);
    const std::uint64_t call = page().call("capture_position", capture_args(page().new_channel()));
    // The first request shows that the capture is under way, so the cancel below meets a running
    // capture and not an empty slot.
    ASSERT_TRUE(await_requests(1));
    EXPECT_EQ(ok("cancel_capture"), Json(nullptr));
    const auto answer = page().wait_answer(call);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, (Json{{"kind", "cancelled"}}));
    // The cancel came during the first download, yet the second was still requested: the flag is
    // looked at after the downloads, not between them.
    EXPECT_EQ(server.request_lines().size(), 2u) << "the downloads ran to their end";

    // The next capture has a fresh flag.
    server.set_routes("{}");
    // Would fail if the cancel above still held for captures that start later. The delay was
    // dropped first, so the sweeps arrive at once.
    EXPECT_TRUE(ok("capture_position", capture_args(page().new_channel())).contains("samples"));
}

TEST_F(CaptureCommands, OfTwoOverlappingCapturesACancelStopsOnlyTheNewer) {
    sidecar_ready(server.base_url());
    slow_sweeps(0.3);
    const std::uint64_t older = page().call("capture_position", capture_args(page().new_channel()));
    // The older capture must hold the slot before the others are sent, or the order the test
    // depends on would be open.
    ASSERT_TRUE(await_requests(1));
    // A capture refused for its arguments takes nothing over.
    Json bad = capture_args(0);
    bad["on_progress"] = "not a channel";
    // The channel argument is present but malformed here; the next test leaves it out altogether.
    EXPECT_FALSE(invoke("capture_position", bad).ok);
    const std::uint64_t newer = page().call("capture_position", capture_args(page().new_channel()));
    // At most two of them are the older capture's: the newer one has taken the slot over.
    ASSERT_TRUE(await_requests(3));
    EXPECT_EQ(ok("cancel_capture"), Json(nullptr));
    // The newer capture is expected to end as cancelled, and the older one, which no longer owns
    // the slot, to run on to a full answer.
    const auto newer_answer = page().wait_answer(newer);
    const auto older_answer = page().wait_answer(older);
    ASSERT_TRUE(newer_answer && older_answer);
    EXPECT_EQ(newer_answer->value, (Json{{"kind", "cancelled"}}));
    EXPECT_TRUE(older_answer->ok) << older_answer->value.dump().substr(0, 200);
}

TEST_F(CaptureCommands, ACaptureRefusedForItsChannelLeavesTheRunningOneCancellable) {
    sidecar_ready(server.base_url());
    slow_sweeps(0.3);
    const std::uint64_t running = page().call("capture_position", capture_args(page().new_channel()));
    ASSERT_TRUE(await_requests(1));
    Json bad = capture_args(0);
    // Every other argument stays valid, so the missing channel alone is the reason for the
    // refusal.
    bad.erase("on_progress");
    EXPECT_EQ(err("capture_position", bad),
              shell::invalid_argument_text("capture_position", "on_progress", shell::missing_argument_reason));
    EXPECT_EQ(ok("cancel_capture"), Json(nullptr));
    const auto answer = page().wait_answer(running);
    ASSERT_TRUE(answer);
    // The cancel still reached the running capture, which shows that the refused call had not
    // replaced its flag with one of its own.
    EXPECT_EQ(answer->value, (Json{{"kind", "cancelled"}}));
}

TEST_F(CaptureCommands, FailedDownloadsEndTheCommandBeforeAnySoundAndAreNotRetried) {
    // A 404: the client's description after the address.
    sidecar_ready(server.base_url() + "/elsewhere");
    const std::string missing =
        server.base_url() + "/elsewhere" + kSweepPath + "?duration_s=1&start_hz=20&end_hz=20000";
    EXPECT_EQ(
        err("capture_position", capture_args(page().new_channel())),
        (Json{{"kind", "device"}, {"detail", "fetch sweep (" + missing + "): " + missing + ": status code 404"}}));
    // One request in the log proves two things: the failed download was not tried again, and the
    // short sweep was not asked for.
    EXPECT_EQ(server.request_lines().size(), 1u) << "no second download after a failed one";

    // A body that is no WAV file.
    server.clear_request_lines();
    // Status 200 makes the download itself succeed, so the failure has to come from decoding the
    // body.
    server.set_routes(R"({"routes": {")" + std::string(kSweepPath) +
                      R"(": {"status": 200, "body": "{\"not\": \"a sweep\"}"}}})");
    sidecar_ready(server.base_url());
    const Json not_wav = err("capture_position", capture_args(page().new_channel()));
    EXPECT_EQ(not_wav["kind"], "device");
    // Only the prefix is pinned: it names the sweep that failed, and the decoder's own words after
    // it stay free to change.
    EXPECT_TRUE(not_wav["detail"].get<std::string>().starts_with("decode long sweep: ")) << not_wav.dump();
    const Json centering = err("start_centering", centering_args(page().new_channel()));
    EXPECT_TRUE(centering["detail"].get<std::string>().starts_with("decode centering sweep: ")) << centering.dump();
    // Covers all three failed commands above, the centering included, since the counter runs from
    // the start of the test.
    EXPECT_EQ(rig.system().counters(rig.usb).cycles, 0u) << "no sound";
}

TEST_F(CaptureCommands, CenteringAsksForItsOwnSweepAndSendsARecordPerPingUntilStopped) {
    sidecar_ready(server.base_url());
    const std::uint64_t channel = page().new_channel();
    const Json started = ok("start_centering", centering_args(channel));
    ASSERT_TRUE(started["handle"].is_number_unsigned()) << started.dump();
    // Waiting for two records shows that the pings repeat by themselves after the single start.
    const std::vector<Json> records = page().wait_channel_messages(channel, 2);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(keys_of(records[0]), (std::vector<std::string>{"capture", "separation_samples", "sr"}));
    EXPECT_EQ(records[0]["sr"], 48000);
    EXPECT_EQ(ok("stop_centering", Json{{"handle", started["handle"]}}), Json(nullptr));
    // Counted once the stop has answered. The comparison at the end, after one more command, shows
    // that no late record followed.
    const std::size_t after_stop = page().channel_messages(channel).size();
    // A single request despite several pings: the sweep is downloaded once at the start and used
    // again for each ping.
    EXPECT_EQ(server.request_lines(), (std::vector<std::string>{std::string("GET ") + kSweepPath +
                                                                "?duration_s=0.3&start_hz=100&end_hz=22000"}));
    // The first stop used the handle up, so a second stop with it finds nothing and is an error,
    // unlike a cancel without a capture.
    EXPECT_EQ(err("stop_centering", Json{{"handle", started["handle"]}})["kind"], "device_not_found");
    EXPECT_EQ(page().channel_messages(channel).size(), after_stop) << "nothing after the stop";
}

}  // namespace
}  // namespace sonmerith::commands::test
