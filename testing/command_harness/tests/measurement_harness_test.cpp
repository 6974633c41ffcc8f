// The measurement and save-file commands through the harness program: a rig file whose USB
// interface's speakers reach its microphone by acoustic paths, the test sidecar serving the
// sweeps, channels and save panels printed as lines, and numpy's cross-correlation as the
// judge of where the sweeps landed in the recording.

#include "harness_process.hpp"

#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::testing::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Where the USB interface's outputs 2 and 3 reach its input 0.
constexpr int kLeftDelay = 120;
// Kept different from the left delay, so that a capture with its two channels swapped would put
// its peaks 80 frames off and fail the comparison at the end.
constexpr int kRightDelay = 200;
// The interface's buffer. A simulated device delivers the input of a cycle one buffer before
// the output it plays in the same cycle, and the capture records from the input's first frame
// without aligning the two: every sweep lands this much later than the plan says, alike.
constexpr int kDeviceFrames = 512;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, not a
// failure, so a caller that expects text has to compare it.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binding to port 0 lets the kernel pick an unused port, and getsockname then reads back which one
// it was. The socket is closed before returning, so that the sidecar can bind the number itself.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname takes this as the size of the buffer and overwrites it with the size of the
    // address, so it has to be set beforehand and cannot be a constant.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The kernel fills in the port in network byte order; callers use it as a plain number in URLs
    // and environment variables.
    return ntohs(address.sin_port);
}

// One probe with a socket of its own. On loopback a port without a listener refuses at once, so a
// false answer comes quickly and the caller does its own waiting between tries.
bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The test sidecar on a port of its own, logging each request's "METHOD /path?query".
class TestSidecar {
public:
    // Picks the port first, since the child learns it from its environment, then blocks until the
    // port accepts connections. A test can therefore hand out base_url() as soon as the object
    // exists.
    explicit TestSidecar(const std::filesystem::path& log) : port_(free_port()) {
        // The sidecar ends when its standard input does: the process object holds it open.
        process_ = std::make_unique<HarnessProcess>(
            (source_dir() / "testing" / "sidecar" / "sonmerith_engine.py").string(),
            std::map<std::string, std::string>{{"SONMERITH_ENGINE_PORT", std::to_string(port_)},
                                               {"SONMERITH_ENGINE_NONCE", "harness-nonce"},
                                               {"SONMERITH_TEST_SIDECAR_LOG", log.string()}});
        // At most 1000 rounds of 10 ms, so about 10 s of sleeping before giving up. The check
        // below probes once more, and a sidecar that never came up fails the test there instead of
        // hanging it.
        for (int round = 0; round < 1000 && !accepts_connections(port_); ++round) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(accepts_connections(port_)) << "the test sidecar did not start";
    }
    // kill_hard also reaps the child and resets its pid, so the destructor of the process object,
    // which runs next, does not wait a second time and just closes the pipes.
    ~TestSidecar() { process_->kill_hard(); }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_;
    std::unique_ptr<HarnessProcess> process_;
};

// Each test gets a new instance, and with it its own directory, rig file, sidecar log and list of
// seen lines. The helpers work on that list: read_until fills it from the harness's output, and
// channel_messages searches it afterwards without reading any more.
class MeasurementHarnessIntegration : public ::testing::Test {
protected:
    // The temporary stream is closed at the end of this statement, so the rig file is complete on
    // disk before start_harness passes its path on. Output channels 2 and 3 of the four are the
    // ones capture_args plays on; both reach input 0 at the same gain and differ in delay alone.
    MeasurementHarnessIntegration() {
        std::ofstream(rig_file) << Json{{"devices", Json::array({Json{{"uid", "builtin.out"},
                                                                      {"name", "Built-in Output"},
                                                                      {"outputs", {2}},
                                                                      {"transport", "built_in"}},
                                                                 Json{{"uid", "usb"},
                                                                      {"name", "USB Audio"},
                                                                      {"inputs", {2}},
                                                                      {"outputs", {4}},
                                                                      {"transport", "usb"},
                                                                      {"frames", kDeviceFrames}}})},
                                        {"acoustic_paths", Json::array({Json{{"from", "usb"},
                                                                             {"output_channel", 2},
                                                                             {"to", "usb"},
                                                                             {"input_channel", 0},
                                                                             {"delay_frames", kLeftDelay},
                                                                             {"gain", 0.5}},
                                                                        Json{{"from", "usb"},
                                                                             {"output_channel", 3},
                                                                             {"to", "usb"},
                                                                             {"input_channel", 0},
                                                                             {"delay_frames", kRightDelay},
                                                                             {"gain", 0.5}}})},
                                        {"default_output", "builtin.out"}}
                                       .dump();
        std::filesystem::create_directories(dir / "profiles");
    }

    // The rig, the home directory and the profiles all point into the test's own directory.
    // Closing the returned object's input and waiting for the exit is done by its destructor when
    // a test does not do it itself.
    std::unique_ptr<HarnessProcess> start_harness() {
        return std::make_unique<HarnessProcess>(
            SONMERITH_COMMAND_HARNESS,
            std::map<std::string, std::string>{{"SONMERITH_SIM_AUDIO", rig_file.string()},
                                               {"HOME", (dir / "home").string()},
                                               {"SONMERITH_PROFILES_DIR", (dir / "profiles").string()}});
    }

    // Reads output lines (parsed) until the one that `done` accepts; every line read is kept.
    template <typename Done>
    Json read_until(HarnessProcess& harness, Done done) {
        // read_line blocks until a line or the end of output arrives. Lines that do not open with
        // a brace are skipped before parsing, because Json::parse throws on other text. The
        // accepted line is stored too, and a line passed over here is not offered to a later call;
        // it can be found in `seen` alone.
        while (auto line = harness.read_line()) {
            if (!line->starts_with("{")) continue;
            Json parsed = Json::parse(*line);
            seen.push_back(parsed);
            if (done(parsed)) return parsed;
        }
        // Reached when the output closes without a match. The failure is recorded but does not
        // stop the test, and the empty object makes the caller's comparison fail as well.
        ADD_FAILURE() << "the harness ended first";
        return Json::object();
    }
    Json answer(HarnessProcess& harness, int id) {
        return read_until(harness, [id](const Json& line) { return line.contains("id") && line["id"] == id; });
    }
    // Accepts the first line with a "harness" key, whichever action it belongs to, so send one
    // action at a time and read its reply before the next.
    Json action_reply(HarnessProcess& harness, const Json& action) {
        harness.write_line(action.dump());
        return read_until(harness, [&](const Json& line) { return line.contains("harness"); });
    }
    // Looks at lines already read and does not touch the pipe. Call it after waiting for something
    // that comes later than the messages, such as the command's answer.
    std::vector<Json> channel_messages(const std::string& name) const {
        std::vector<Json> messages;
        for (const Json& line : seen) {
            if (line.contains("channel") && line["channel"] == name) messages.push_back(line["message"]);
        }
        return messages;
    }
    std::vector<std::string> sidecar_requests() const {
        std::vector<std::string> lines;
        std::istringstream text(read_text(sidecar_log));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    static Json call(int id, const std::string& command, Json args = Json::object()) {
        return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}};
    }
    // The channel name comes back in the "channel" field of the progress lines, so a different
    // name per capture keeps their reports apart. Channels 2 and 3 have to match the acoustic
    // paths in the rig file, or the recording would hold no sweep.
    static Json capture_args(const std::string& channel, float long_duration_s = 6) {
        return Json{{"input_id", "usb"}, {"output_id", "usb"}, {"input_channel", 0},
                    {"ch_l", 2},         {"ch_r", 3},          {"long_duration_s", long_duration_s},
                    {"start_hz", 20},    {"end_hz", 20000},    {"on_progress", Json{{"harness_channel", channel}}}};
    }

    // Has to stay above the two paths, which are built from it: members are initialised in the
    // order of their declaration.
    TempDir dir{"sonmerith-measure-harness"};
    std::filesystem::path rig_file = dir / "rig.json";
    std::filesystem::path sidecar_log = dir / "sidecar.log";
    // Parsed lines in the order they arrived, across all the reads of one test.
    std::vector<Json> seen;
};

TEST_F(MeasurementHarnessIntegration, ACaptureWaitsForTheSidecarThenLandsEverySweepWhereThePlanSays) {
    // Declared before the harness, so that on leaving the test the harness is shut down first,
    // while the sidecar still runs.
    TestSidecar sidecar(sidecar_log);
    auto harness = start_harness();

    // Before the sidecar has proved itself: no request, no device.
    harness->write_line(call(1, "capture_position", capture_args("early")).dump());
    // The URL in the error is the one used before engine_ready has named another. Json is the
    // ordered kind, whose objects compare as sequences, so these comparisons also fix the order of
    // the keys.
    EXPECT_EQ(
        answer(*harness, 1),
        (Json{{"id", 1},
              {"err",
               {{"kind", "device"},
                {"detail",
                 "fetch sweep (http://127.0.0.1:8002/api/v1/capture/sweep?duration_s=6&start_hz=20&end_hz=20000): "
                 "the engine has not passed its health check yet"}}}}));
    // Zero cycles shows that the refused command did not run the device, which the error text
    // alone would not prove.
    EXPECT_EQ(action_reply(*harness, Json{{"harness", "device_cycles"}, {"uid", "usb"}})["cycles"], 0);
    EXPECT_TRUE(sidecar_requests().empty());

    EXPECT_EQ(action_reply(*harness, Json{{"harness", "engine_ready"}, {"url", sidecar.base_url()}})["ok"], true);
    harness->write_line(call(2, "capture_position", capture_args("p1")).dump());
    const Json result = answer(*harness, 2);
    // Has to stop the test on failure: `result` is const, and indexing a const object with a
    // missing key is not allowed.
    ASSERT_TRUE(result.contains("ok")) << result.dump().substr(0, 300);
    const Json& capture = result["ok"];

    // One request for the long sweep and one for the short. This check has to come before the
    // judge script runs, because the script fetches the same two URLs and would add to the log.
    EXPECT_EQ(sidecar_requests(),
              (std::vector<std::string>{"GET /api/v1/capture/sweep?duration_s=6&start_hz=20&end_hz=20000",
                                        "GET /api/v1/capture/sweep?duration_s=0.3&start_hz=20&end_hz=20000"}));
    std::vector<std::string> keys;
    for (auto it = capture.begin(); it != capture.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"samples", "sr", "short_start", "long_l_start", "long_r_start",
                                              "short_duration_s", "long_duration_s", "start_hz", "end_hz"}));
    // At 48000 frames a second the plan reads: short sweep at 0.3 s, left long sweep at 1.3 s,
    // right one at 7.8 s. The left one lasts 288000 frames and ends at 350400, which leaves 24000
    // frames, half a second, before the right one starts.
    EXPECT_EQ(capture["sr"], 48000);
    EXPECT_EQ(capture["short_start"], 14400);
    EXPECT_EQ(capture["long_l_start"], 62400);
    EXPECT_EQ(capture["long_r_start"], 374400);
    EXPECT_EQ(capture["long_duration_s"], 6.0);
    // Compared as a double, so a value widened from single precision, about 0.30000001, would
    // fail.
    EXPECT_EQ(capture["short_duration_s"], 0.3);
    // 14.7 s at 48000 frames a second, the same length the last progress report gives as its
    // total.
    ASSERT_EQ(capture["samples"].size(), 705600u);

    // The progress reports came before the answer, phase after phase.
    const std::vector<Json> progress = channel_messages("p1");
    ASSERT_GE(progress.size(), 10u);
    const std::vector<std::string> phases = {"preroll", "short", "longL", "longR", "tail"};
    std::vector<std::string> reached;
    for (const Json& report : progress) {
        const std::string phase = report["phase"].get<std::string>();
        // Collapses runs of equal phases. A phase that came back later would be added again, so
        // equality with the list proves both the order and that none returned.
        if (reached.empty() || reached.back() != phase) reached.push_back(phase);
    }
    EXPECT_EQ(reached, phases) << "each phase once, in order";
    EXPECT_EQ(progress.back()["total_s"], 14.7);

    // numpy finds the served sweeps in the recording, each late by its path's delay and the
    // device's one buffer of input latency.
    const auto recording = dir / "recording.json";
    std::ofstream(recording) << capture.dump();
    const auto judge = dir / "judge.py";
    // With mode "valid" the index of the highest correlation is the frame at which the sweep
    // begins in the recording. The left and right long sweeps are the same signal, so one search
    // would find just one of them; cutting the correlation at `split` gives each its own half, and
    // `split` is added back to the right one's index.
    std::ofstream(judge) << R"(import io, json, sys, urllib.request
import numpy as np
from scipy.io import wavfile
from scipy.signal import correlate
rec = np.array(json.load(open(sys.argv[1]))["samples"], dtype=np.float64)
def served(url):
    rate, samples = wavfile.read(io.BytesIO(urllib.request.urlopen(url).read()))
    assert rate == 48000
    return samples.astype(np.float64)
short = served(sys.argv[2])
long = served(sys.argv[3])
split = int(sys.argv[4])
cs = np.abs(correlate(rec, short, mode="valid", method="fft"))
cl = np.abs(correlate(rec, long, mode="valid", method="fft"))
print(json.dumps({"short": int(np.argmax(cs)), "long_l": int(np.argmax(cl[:split])),
                  "long_r": split + int(np.argmax(cl[split:]))}))
)";
    const std::string sweep = sidecar.base_url() + "/api/v1/capture/sweep?";
    // The split is 373400, between the two expected peaks: 62400 + 120 + 512 = 63032 on the left
    // and 374400 + 200 + 512 = 375112 on the right.
    const ProcessResult judged = run_process(
        {numpy_python().string(), judge.string(), recording.string(), sweep + "duration_s=0.3&start_hz=20&end_hz=20000",
         sweep + "duration_s=6&start_hz=20&end_hz=20000", std::to_string(374400 - 1000)});
    ASSERT_EQ(judged.exit_code, 0) << judged.err;
    // The short sweep is expected by the left path as well: 14400 + 120 + 512 = 15032.
    EXPECT_EQ(Json::parse(judged.out), (Json{{"short", 14400 + kLeftDelay + kDeviceFrames},
                                             {"long_l", 62400 + kLeftDelay + kDeviceFrames},
                                             {"long_r", 374400 + kRightDelay + kDeviceFrames}}));
    // The end of input is what lets the harness finish by itself; waiting without closing it first
    // could block for good.
    harness->close_input();
    EXPECT_EQ(harness->wait_exit(), 0);
}

TEST_F(MeasurementHarnessIntegration, ACancelStopsTheRunningCaptureAtOnce) {
    TestSidecar sidecar(sidecar_log);
    auto harness = start_harness();
    EXPECT_EQ(action_reply(*harness, Json{{"harness", "engine_ready"}, {"url", sidecar.base_url()}})["ok"], true);
    // With nothing to cancel the command still succeeds. The capture sent afterwards also has to
    // start normally, so this early cancel must not carry over to it.
    harness->write_line(call(1, "cancel_capture").dump());
    EXPECT_EQ(answer(*harness, 1), (Json{{"id", 1}, {"ok", nullptr}})) << "before any capture";

    Json running = call(2, "capture_position", capture_args("p2"));
    // The cancel below is sent while this capture is still unanswered, so the harness must not
    // hold up its input until the capture is done.
    running["async"] = true;
    harness->write_line(running.dump());
    // The streams have started once the first report arrives.
    read_until(*harness, [](const Json& line) { return line.contains("channel") && line["channel"] == "p2"; });
    const auto cancelled_at = std::chrono::steady_clock::now();
    harness->write_line(call(3, "cancel_capture").dump());
    // Waits for the capture's answer, not the cancel's, since that is the one that shows the
    // capture has ended. The cancel's own answer may come before or after it and is not checked.
    const Json stopped = answer(*harness, 2);
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    // Equality of the whole object means that the error carries its kind and no detail.
    EXPECT_EQ(stopped, (Json{{"id", 2}, {"err", {{"kind", "cancelled"}}}}));
    // The capture had more than 14 s to go; ending well before that is the cancel's doing,
    // with room left for a sanitized build on busy cores.
    EXPECT_LT(took, 10s);
    harness->close_input();
    EXPECT_EQ(harness->wait_exit(), 0);
}

TEST_F(MeasurementHarnessIntegration, SavePanelsAreScriptedAndPrintTheirConfiguration) {
    const auto target = dir / "target.txt";
    // Each save_panel line sets the answer for the save that follows it, so the pairs must stay
    // together and in this order. The last pair does the same for a failing task and a device
    // listing.
    const std::vector<Json> script = {
        Json{{"harness", "save_panel"}, {"answer", target.string()}},
        call(1, "save_file_with_dialog", Json{{"suggested_name", "target.txt"}, {"contents", "20 0.0\n"}}),
        Json{{"harness", "save_panel"}, {"answer", nullptr}},
        call(2, "save_file_with_dialog", Json{{"suggested_name", "README"}, {"contents", "x"}}),
        Json{{"harness", "save_panel"}, {"answer", "drop"}},
        call(3, "save_file_with_dialog", Json{{"suggested_name", "a."}, {"contents", "x"}}),
        Json{{"harness", "save_panel"}, {"answer", "post_fail"}},
        call(4, "save_file_with_dialog", Json{{"suggested_name", "x.tar.gz"}, {"contents", "x"}}),
        Json{{"harness", "fail_next_body"}, {"text", "no pool today"}},
        call(5, "list_audio_devices"),
    };
    auto harness = start_harness();
    for (const Json& line : script) harness->write_line(line.dump());
    // The whole script goes in before any output is read, which works because it is short enough
    // for the pipes. Closing the input then brings the output to an end, which read_all needs in
    // order to return.
    harness->close_input();
    for (const std::string& line : harness->read_all()) {
        if (line.starts_with("{")) seen.push_back(Json::parse(line));
    }
    EXPECT_EQ(harness->wait_exit(), 0);
    // Searches by id instead of position, as panel lines and replies to actions lie between the
    // answers. A missing answer gives null, which equals none of the expected objects.
    auto find_answer = [&](int id) {
        for (const Json& line : seen) {
            if (line.contains("id") && line["id"] == id) return line;
        }
        return Json();
    };
    EXPECT_EQ(find_answer(1), (Json{{"id", 1}, {"ok", target.string()}}));
    EXPECT_EQ(read_text(target), "20 0.0\n");
    // A null answer and a "drop" both end as a success with null, so the caller sees no difference
    // between them.
    EXPECT_EQ(find_answer(2), (Json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(find_answer(3), (Json{{"id", 3}, {"ok", nullptr}}));
    // This error is a bare string, unlike the audio error below, which is an object with kind and
    // detail.
    EXPECT_EQ(find_answer(4),
              (Json{{"id", 4}, {"err", "Could not open the save panel: the event loop refused the task"}}));
    EXPECT_EQ(find_answer(5),
              (Json{{"id", 5}, {"err", {{"kind", "device"}, {"detail", "audio task failed to run: no pool today"}}}}));
    std::vector<Json> panels;
    for (const Json& line : seen) {
        if (line.contains("save_panel")) panels.push_back(line["save_panel"]);
    }
    // Three panels for four saves: the one whose task was refused prints none. A name without a
    // dot has no filter at all, while "a." keeps the filter with an empty extension.
    EXPECT_EQ(panels, (std::vector<Json>{
                          Json{{"name", "target.txt"}, {"filter", "Sonmerith"}, {"extensions", Json::array({"txt"})}},
                          Json{{"name", "README"}, {"filter", nullptr}, {"extensions", Json::array()}},
                          Json{{"name", "a."}, {"filter", "Sonmerith"}, {"extensions", Json::array({""})}},
                      }));
}

}  // namespace
}  // namespace sonmerith::testing::test
