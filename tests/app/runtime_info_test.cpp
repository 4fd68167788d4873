// Runtime information, the memory of the process tree, and clearing local data.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "app/runtime_info.hpp"
#include "startup_harness.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using platform::ProcessMemoryCounters;

// The texts are compared as dumped, so the order of the fields matters. The testUpdateKey field
// appears only when the second argument is true and is otherwise left out, not written as false.
TEST(RuntimeInfo, IsACompactRecordInItsOrder) {
    AppIdentity identity;
    EXPECT_EQ(get_runtime_info(identity).dump(),
              R"({"productName":"QuorvelWeather","version":"1.0.12-beta.1","platform":"windows"})");
    EXPECT_EQ(get_runtime_info(identity, true).dump(),
              R"({"productName":"QuorvelWeather","version":"1.0.12-beta.1","platform":"windows","testUpdateKey":true})");
}

// A fixed process table with 100 as the own process. Below it are 200, with its child 300, and
// 201; 400 hangs from process 1 and lies outside the tree.
class FakeProcesses final : public platform::ProcessMemory {
public:
    platform::ProcessId current_process() const override { return 100; }
    Result<std::vector<platform::ProcessEntry>> list_processes() const override {
        if (list_fails) return fail("no process list");
        return entries;
    }
    // A process that is listed but has no entry in memory, such as 201, answers with nullopt, as
    // one that cannot be opened would.
    std::optional<ProcessMemoryCounters> counters(platform::ProcessId process) const override {
        auto found = memory.find(process);
        if (found == memory.end()) return std::nullopt;
        return found->second;
    }

    bool list_fails = false;
    // Listed in an order where a grandchild comes before its parent.
    std::vector<platform::ProcessEntry> entries{{1, 0}, {300, 200}, {100, 1}, {200, 100}, {201, 100}, {400, 1}};
    // The values stand for working set, private commit and private working set, in that order.
    std::map<platform::ProcessId, ProcessMemoryCounters> memory{
        {100, {1000, 2000, 500}}, {200, {10, 20, 5}}, {300, {1, 2, 1}}, {400, {7777, 7777, 7777}}};
};

TEST(AppMemoryUsage, SumsTheWholeTreeAndLeavesOutWhatCannotBeMeasured) {
    FakeProcesses processes;  // 201 cannot be opened; 400 is not ours
    auto usage = get_app_memory_usage(processes);
    ASSERT_TRUE(usage) << usage.error();
    // The sums cover 100, 200 and 300: 500 + 5 + 1 = 506, 2000 + 20 + 2 = 2022 and 1000 + 10 + 1 =
    // 1011. Process 300 is listed before its parent 200, so a single pass over the list that only
    // looks for known parents would miss it.
    EXPECT_EQ(usage->dump(), R"({"privateWorkingSetBytes":506,"privateCommitBytes":2022,"workingSetBytes":1011})");

    // One unknown private working set makes that whole sum null, as a partial sum would look like
    // a complete one. The other two sums are not affected.
    processes.memory[300].private_working_set_bytes.reset();
    EXPECT_EQ(get_app_memory_usage(processes)->dump(),
              R"({"privateWorkingSetBytes":null,"privateCommitBytes":2022,"workingSetBytes":1011})");

    // Only the unrelated process can still be measured. With no figure from the own tree the
    // result is an error, not zero.
    processes.memory = {{400, {1, 1, 1}}};
    EXPECT_EQ(get_app_memory_usage(processes).error(), "无法读取应用内存占用");
    processes.list_fails = true;
    EXPECT_EQ(get_app_memory_usage(processes).error(), "无法读取应用进程列表");
}

TEST(AppMemoryUsage, ReadsAProcTree) {
    test::TempDir proc;
    // Builds the directory of one process. An empty status or rollup text means that the file is
    // not written at all, which stands for a source that cannot be read.
    auto process = [&](int id, const std::string& stat, const std::string& status, const std::string& rollup) {
        fs::create_directories(proc.path() / std::to_string(id));
        test::write_file(proc.path() / std::to_string(id) / "stat", stat);
        if (!status.empty()) test::write_file(proc.path() / std::to_string(id) / "status", status);
        if (!rollup.empty()) test::write_file(proc.path() / std::to_string(id) / "smaps_rollup", rollup);
    };
    // In stat the parent's id follows the state letter. The private commit is VmData + VmStk, 300
    // + 100 = 400 kB, and the private working set is Private_Clean + Private_Dirty, 10 + 90 = 100
    // kB.
    process(10, "10 (quorvel) S 1 10 10 0", "Name:\tquorvel\nVmData:\t    300 kB\nVmStk:\t 100 kB\nVmRSS:\t 2000 kB\n",
            "Rss: 2000 kB\nPrivate_Clean:   10 kB\nPrivate_Dirty:  90 kB\n");
    // A command name with spaces and parentheses does not shift the fields.
    process(11, "11 (Web (Content) 2) S 10 10 10 0", "VmRSS:\t1000 kB\nVmData:\t50 kB\n", "");
    // Has no VmRSS line, as with kernel threads, so it yields no counters and is left out of the
    // sums without an error.
    process(12, "12 (kthread) S 11 0 0 0", "Name:\tkthread\n", "");
    process(13, "13 (other) S 1 0 0 0", "VmRSS:\t9999 kB\n", "");
    // Entries whose names are not numbers must be passed over, which is why four processes are
    // listed and not six entries.
    fs::create_directories(proc.path() / "self");
    test::write_file(proc.path() / "uptime", "1 1");

    platform::ProcProcessMemory memory(proc.path(), 10);
    auto listed = memory.list_processes();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 4u);
    auto own = memory.counters(10);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->working_set_bytes, 2000u * 1024);
    EXPECT_EQ(own->private_usage_bytes, 400u * 1024);
    EXPECT_EQ(own->private_working_set_bytes, 100u * 1024);
    EXPECT_FALSE(memory.counters(12));

    // Adds 10 and 11: (400 + 50) * 1024 = 460800 and (2000 + 1000) * 1024 = 3072000. The private
    // working set is null because 11 has no smaps_rollup, and 13 is not counted because its parent
    // is 1.
    EXPECT_EQ(get_app_memory_usage(memory)->dump(),
              R"({"privateWorkingSetBytes":null,"privateCommitBytes":460800,"workingSetBytes":3072000})");
    EXPECT_EQ(get_app_memory_usage(platform::ProcProcessMemory(proc.path() / "missing")).error(),
              "无法读取应用进程列表");
}

TEST(AppMemoryUsage, CountsAChildProcessOfThisProgram) {
    auto alone = get_app_memory_usage(platform::process_memory());
    ASSERT_TRUE(alone) << alone.error();
    pid_t child = 0;
    // The argument list of posix_spawnp takes pointers to non-const char, so the strings live in
    // arrays and not in literals. The list must end with a null pointer.
    char sleep_program[] = "sleep";
    char seconds[] = "5";
    char* argv[] = {sleep_program, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // Measured while the child is still asleep. The child is then killed and reaped before any
    // assertion, so a failing check cannot leave it running or as a zombie.
    auto with_child = get_app_memory_usage(platform::process_memory());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(with_child) << with_child.error();
    EXPECT_GT((*with_child)["workingSetBytes"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE((*with_child)["privateWorkingSetBytes"].is_number());
}

// Builds an installation in a temporary home and records the order in which the clearing calls its
// callbacks. The two credential callbacks work on the same in-memory store that the clearing
// itself uses, so one failure set there can reach both.
class ClearLocalData : public ::testing::Test {
protected:
    test::TempDir home;
    test::TestFolders folders{home.path()};
    platform::MemoryCredentialStore credentials;
    std::vector<std::string> steps;
    fs::path config = *folders.configuration();
    fs::path data = *folders.local_data();

    // The callbacks capture the fixture, so the result must not outlive the test. Each one records
    // its name before it acts, so a step that fails still shows up in steps.
    LocalDataClearing clearing() {
        LocalDataClearing c;
        c.reset_dmdata_credentials = [this] { steps.push_back("reset_dmdata_credentials"); };
        c.forget_dmdata_api_key = [this]() -> Status {
            steps.push_back("forget_dmdata_api_key");
            if (!credentials.remove("com.quorvel.weather", "dmdata-api-key-v1")) return fail("credential_store");
            return {};
        };
        c.clear_saved_account_token = [this]() -> Status {
            steps.push_back("clear_saved_account_token");
            if (!credentials.remove("com.quorvel.weather", "account-session-v1")) return fail("无法清除系统账号凭据");
            return {};
        };
        c.shutdown_local_services = [this] { steps.push_back("shutdown_local_services"); };
        c.stop_debug_logger = [this] { steps.push_back("stop_debug_logger"); };
        c.folders = &folders;
        c.credentials = &credentials;
        return c;
    }

    // Fills both what must go and what must stay: the window state, the marker and the set-aside
    // file written to config next are expected to survive the clearing.
    void store_everything() {
        for (const char* name : kClearedConfigurationFiles) test::write_file(config / name, "x");
        test::write_file(config / ".window-state.json", "{}");
        test::write_file(config / ".pre3-empty-user-configuration", "pre3\n");
        test::write_file(config / "preferences.v1.enc.json.corrupt.1700000000000", "x");
        test::write_file(data / "station-metadata" / "seiscomp_xml.xml", "<xml/>");
        test::write_file(data / "logs" / "quorvel-weather.log", "line\n");
        for (const char* entry : {"dmdata-api-key-v1", "account-session-v1", "app-preferences-master-key-v1",
                                  "intelligence-provider-key-v1"}) {
            credentials.put("com.quorvel.weather", entry, "secret");
        }
    }

    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ClearLocalData, RemovesEverythingStoredInOrderAndKeepsTheWindowStateMarkerAndSetAsideFiles) {
    store_everything();
    ASSERT_TRUE(clear_local_app_data(clearing()));
    EXPECT_EQ(steps,
              (std::vector<std::string>{"reset_dmdata_credentials", "forget_dmdata_api_key",
                                        "clear_saved_account_token", "shutdown_local_services", "stop_debug_logger"}));
    // Only files named in the list of cleared files are removed, so the folder itself and the
    // three others stay.
    EXPECT_EQ(names_in(config), (std::vector<std::string>{".pre3-empty-user-configuration", ".window-state.json",
                                                          "preferences.v1.enc.json.corrupt.1700000000000"}));
    // The station metadata goes together with its folder, while the logs folder stays and is only
    // emptied.
    EXPECT_EQ(names_in(data), std::vector<std::string>{"logs"});
    EXPECT_EQ(names_in(data / "logs"), std::vector<std::string>{});
    // Covers the two entries that have no callback as well, the preferences key and the provider
    // key, which the clearing has to remove by itself.
    EXPECT_EQ(credentials.list("com.quorvel.weather")->size(), 0u);

    // A second call on the emptied installation succeeds as well.
    EXPECT_TRUE(clear_local_app_data(clearing()));
}

// Missing files, folders and credentials all count as already cleared.
TEST_F(ClearLocalData, AFreshInstallationIsClearedWithoutError) { EXPECT_TRUE(clear_local_app_data(clearing())); }

TEST_F(ClearLocalData, StopsAtTheFirstFileThatCannotBeRemoved) {
    store_everything();
    // A file held by something else: here a folder in its place, which unlink refuses.
    fs::remove(config / "preferences.v1.enc.json");
    fs::create_directories(config / "preferences.v1.enc.json" / "held");
    auto cleared = clear_local_app_data(clearing());
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(),
              "无法清除 " + (config / "preferences.v1.enc.json").string() + "：Is a directory (os error 21)");
    // The files are removed in a fixed order and the run ends at the first failure: dmdata.v1.json
    // came earlier and is gone, while the backup comes later and is still there.
    EXPECT_FALSE(fs::exists(config / "dmdata.v1.json"));
    EXPECT_TRUE(fs::exists(config / "preferences.v1.enc.json.bak"));
    EXPECT_FALSE(credentials.peek("com.quorvel.weather", "dmdata-api-key-v1"));
    EXPECT_FALSE(credentials.peek("com.quorvel.weather", "account-session-v1"));
    // The preferences key is removed only after the files, so stopping here leaves the remaining
    // encrypted backup readable.
    EXPECT_TRUE(credentials.peek("com.quorvel.weather", "app-preferences-master-key-v1"));
}

TEST_F(ClearLocalData, CredentialAndFolderFailuresHaveTheirTexts) {
    credentials.fail_on(platform::MemoryCredentialStore::Operation::remove, "store is locked");
    EXPECT_EQ(clear_local_app_data(clearing()).error(), "credential_store");
    // The run ended at the second callback, so neither the account token nor the services were
    // touched.
    EXPECT_EQ(steps.size(), 2u);

    auto c = clearing();
    // With both callbacks replaced by ones that succeed, the run gets as far as removing the
    // preferences key, where the same store failure now has its own text.
    c.forget_dmdata_api_key = [] { return Status{}; };
    c.clear_saved_account_token = [] { return Status{}; };
    EXPECT_EQ(clear_local_app_data(c).error(), "无法清除本机偏好密钥：store is locked");

    credentials.fail_on(platform::MemoryCredentialStore::Operation::open, "no store");
    // A store that cannot be opened is no error for the clearing, unlike one that opens and then
    // refuses to remove an entry.
    EXPECT_TRUE(clear_local_app_data(c));

    folders.fail_data = true;
    EXPECT_EQ(clear_local_app_data(c).error(), "无法定位应用数据目录：no data folder");
    folders.fail_configuration = true;
    // Both folders fail now and the configuration text is returned, which shows that the
    // configuration folder is located first.
    EXPECT_EQ(clear_local_app_data(c).error(), "无法定位应用配置目录：no configuration folder");
}

}  // namespace
}  // namespace quorvel::app
