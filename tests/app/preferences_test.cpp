/*
 * Exercises encrypted preferences end to end: a JSON document is saved through a store made of a
 * credential holder, a folder lookup and a clock, and the files left on disk are then read back,
 * damaged or blocked. Most cases share a fixture whose in-memory credentials hold the master key
 * and whose clock stands still, so file names that carry a time can be compared exactly. The path
 * under test runs from document to sealed envelope in the current file, with the previous version
 * kept as backup, and back again through decryption and fallback. The last two tests cover the
 * system-wide store and the sizing of a restricted main window.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/preferences.hpp"
#include "platform/scoped_environment.hpp"
#include "support/base64.hpp"
#include "build_paths.hpp"
#include "test_support.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Operation = platform::MemoryCredentialStore::Operation;

const std::string kService(kCredentialService);
const std::string kKeyEntry(kPreferencesKeyEntry);

// The two documents share no complete value, so comparing a loaded document tells which save it
// came from. The second holds non-ASCII text, which takes UTF-8 through encryption and back.
const json kDocumentA = {{"ui", {{"locale", "ja"}, {"theme", "dark"}}}, {"map", {{"zoom", 5.5}}}};
const json kDocumentB = {{"ui", {{"locale", "en"}}}, {"notes", "第二版"}};

// Walking the bytes as unsigned char keeps those of 0x80 and above in the range 128 to 255, so
// each byte gives exactly two digits.
std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// The members depend on their order: folder is built from dir, and files from folder. The store's
// lambdas capture this and read folder and clock_ms when they are called, so a test can change the
// clock after the store is built.
class PreferencesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Only a path at this point. The folder does not exist until a save creates it, which the
    // credential failure test relies on.
    fs::path folder = dir.path() / "config" / "com.quorvel.weather";
    platform::MemoryCredentialStore credentials;
    // Ends up as the suffix of the names given to set-aside files, as in "corrupt.1700000000000".
    std::int64_t clock_ms = 1'700'000'000'000;
    PreferencesStore store{credentials, [this]() -> Result<fs::path> { return folder; }, [this] { return clock_ms; }};
    PreferencesFiles files = PreferencesFiles::in(folder);

    // Reads the key straight from the fake, past the store, and gives an empty string when there
    // is no entry.
    std::string key() const { return credentials.peek(kService, kKeyEntry).value_or(""); }

    // A failed ASSERT returns from this helper only. The calling test carries on, with the failure
    // recorded.
    void save(const json& document) {
        auto saved = save_app_preferences(store, document, {});
        ASSERT_TRUE(saved) << saved.error();
    }

    // ASSERT cannot be used in a function that returns a value, so a failure is recorded and a
    // marker string is returned. The marker differs from null, so a failed load cannot pass for
    // "no preferences".
    json load() {
        auto loaded = load_app_preferences(store);
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : json("load failed");
    }

    // Sorted because directory iteration has no defined order and the tests compare whole lists.
    // The iterator throws if the folder does not exist.
    std::vector<std::string> names_in_folder() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Opens one given file with the current key, without the fallback that load() has, so a test
    // can tell what the current file and the backup each hold.
    json decrypted(const fs::path& file) const {
        auto document = decrypt_preferences_envelope(file, key());
        EXPECT_TRUE(document) << document.error();
        return document ? *document : json("decrypt failed");
    }
};

TEST_F(PreferencesTest, NoFileLoadsAsNullWithoutCreatingAKeyAndTheFirstSaveCreatesOne) {
    EXPECT_EQ(load(), json(nullptr));
    // With no file there is nothing to decrypt, so the load must answer without opening the
    // credential store at all.
    EXPECT_EQ(credentials.calls(Operation::open), 0);
    EXPECT_FALSE(credentials.peek(kService, kKeyEntry));

    save(kDocumentA);
    EXPECT_EQ(key().size(), 32u);
    EXPECT_TRUE(fs::exists(files.current));
    // The first save has no earlier version to keep, so there is no backup. The temporary file
    // must be gone once a save succeeds.
    EXPECT_FALSE(fs::exists(files.backup));
    EXPECT_FALSE(fs::exists(files.temporary));
    EXPECT_EQ(load(), kDocumentA);

    // The second save turns the former current file into the backup: B is now current and A is one
    // step behind.
    save(kDocumentB);
    EXPECT_EQ(decrypted(files.current), kDocumentB);
    EXPECT_EQ(decrypted(files.backup), kDocumentA);
    EXPECT_EQ(load(), kDocumentB);
}

TEST_F(PreferencesTest, WritesTheEnvelopeInItsFixedForm) {
    save(kDocumentA);
    const std::string first = test::read_file(files.current);
    // Sixteen Base64 characters without padding stand for 12 bytes (12 * 8 / 6 = 16). regex_match
    // must cover the whole text, so field order, the indentation and the lack of a final newline
    // are all part of the form.
    static const std::regex form(
        "\\{\n  \"formatVersion\": 1,\n  \"cipher\": \"AES-256-GCM\",\n  \"keyScope\": \"os-keyring-device\",\n"
        "  \"nonce\": \"[A-Za-z0-9+/]{16}\",\n  \"ciphertext\": \"[A-Za-z0-9+/]+\"\n\\}");
    EXPECT_TRUE(std::regex_match(first, form)) << first;

    save(kDocumentA);  // the same document under a fresh nonce
    const std::string second = test::read_file(files.current);
    // GCM loses its protection when a nonce is used twice under one key, so even an unchanged
    // document needs a new nonce, and with it the ciphertext changes.
    EXPECT_NE(json::parse(first)["nonce"], json::parse(second)["nonce"]);
    EXPECT_NE(json::parse(first)["ciphertext"], json::parse(second)["ciphertext"]);
}

TEST_F(PreferencesTest, AnIndependentImplementationDecryptsTheFile) {
    // The shell's "command -v" exits with 0 only if node is found. Without node the test is
    // skipped rather than failed.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    save(kDocumentB);
    // The key travels as hex because raw key bytes may include zero bytes or quotes, which a
    // command line cannot carry. The associated data is passed too, since GCM authentication fails
    // unless both sides use the same bytes.
    const std::string command = fmt::format("node '{}/tests/app/decrypt_preferences.js' '{}' '{}' '{}'",
                                            QUORVEL_SOURCE_DIR, files.current.string(), hex(key()),
                                            std::string(kPreferencesAssociatedData));
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // The output is read to its end before the pipe is closed, so the script can finish writing. A
    // status of 0 means that it exited normally with success.
    ASSERT_EQ(::pclose(pipe), 0) << output;
    // The plaintext is the document as compact JSON.
    EXPECT_EQ(output, R"({"notes":"第二版","ui":{"locale":"en"}})");
}

// Each way a current file can be damaged: its text (from the good one) and the
// reading error it gives. Every one of them falls back to the backup.
struct Damage {
    const char* name;
    std::function<std::string(const std::string& good)> make;
    // Compared with the start of the message only, so the text may go on with details such as a
    // position.
    std::string error_prefix;
};

// Uses ordered_json so that the other fields keep their places, where plain json would sort them.
// An existing field is replaced in position, and dump(2) keeps the two-space layout, so the result
// differs from the good text in that one value.
std::string with_field(const std::string& good, const std::string& field, const json& value) {
    auto envelope = nlohmann::ordered_json::parse(good);
    envelope[field] = value;
    return envelope.dump(2);
}

TEST_F(PreferencesTest, ADamagedCurrentFileIsSetAsideAndRestoredFromTheBackup) {
    // The cases run from outer to inner checks: the envelope's JSON and field types, the supported
    // format, the encodings and lengths, and last the authentication. Format versions 256 and 2
    // fail at different stages: 256 does not fit a u8 and is refused while parsing, while 2 parses
    // and is then refused as unsupported.
    const std::vector<Damage> damages = {
        {"empty object", [](const std::string&) { return std::string("{}"); },
         "加密信封格式无效：missing field `formatVersion`"},
        {"truncated to half", [](const std::string& good) { return good.substr(0, good.size() / 2); },
         "加密信封格式无效：EOF while parsing"},
        {"duplicate field",
         [](const std::string& good) { return "{\"cipher\": \"AES-256-GCM\"," + good.substr(1); },
         "加密信封格式无效：duplicate field `cipher`"},
        {"format version 256", [](const std::string& good) { return with_field(good, "formatVersion", 256); },
         "加密信封格式无效：invalid value: integer `256`, expected u8"},
        {"format version 2", [](const std::string& good) { return with_field(good, "formatVersion", 2); },
         "不支持的应用偏好加密格式"},
        {"cipher in lower case", [](const std::string& good) { return with_field(good, "cipher", "aes-256-gcm"); },
         "不支持的应用偏好加密格式"},
        {"padded ciphertext",
         [](const std::string& good) {
             auto sealed = json::parse(good)["ciphertext"].get<std::string>();
             auto bytes = *base64_decode_standard_unpadded(sealed);
             // Document B is 42 bytes of compact JSON. With the 16-byte GCM tag and the added "x"
             // that makes 59 bytes, which leaves a last group of two and so one "=" at the end.
             // The reader accepts unpadded Base64 only and refuses the text before any decryption.
             return with_field(good, "ciphertext", base64_encode_standard(bytes + "x"));
         },
         "偏好密文编码无效：Invalid Base64"},
        {"nonce of 8 bytes",
         [](const std::string& good) { return with_field(good, "nonce", base64_encode_standard_unpadded("12345678")); },
         "偏好 nonce 长度无效"},
        {"nonce with a stray character", [](const std::string& good) { return with_field(good, "nonce", "AAAA*AAAAAAAAAAA"); },
         "偏好 nonce 编码无效：Invalid Base64"},
        {"changed ciphertext byte",
         [](const std::string& good) {
             auto bytes = *base64_decode_standard_unpadded(json::parse(good)["ciphertext"].get<std::string>());
             // Flipping one bit leaves valid Base64 of the same length, so nothing but the
             // authentication tag can notice the change.
             bytes[0] = static_cast<char>(bytes[0] ^ 1);
             return with_field(good, "ciphertext", base64_encode_standard_unpadded(bytes));
         },
         "应用偏好完整性校验失败"},
        {"short ciphertext", [](const std::string& good) { return with_field(good, "ciphertext", "AAAA"); },
         "应用偏好完整性校验失败"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Each case starts from an empty folder, otherwise files set aside by earlier cases would
        // appear in the name list. The key stays in the credential store, so the saves reuse it.
        fs::remove_all(folder);
        save(kDocumentA);
        // Two saves are needed: the first document must have become the backup before the current
        // file is damaged.
        save(kDocumentB);
        test::write_file(files.current, damage.make(test::read_file(files.current)));
        // Decrypting directly shows the exact reason, which load() hides by falling back to the
        // backup.
        auto error = decrypt_preferences_envelope(files.current, key());
        ASSERT_FALSE(error);
        EXPECT_EQ(error.error().rfind(damage.error_prefix, 0), 0u) << error.error();

        // The load does more than answer from the backup: it moves the bad file aside under the
        // clock's time and writes the current file again, which the next three checks confirm.
        EXPECT_EQ(load(), kDocumentA);
        EXPECT_EQ(decrypted(files.current), kDocumentA);
        EXPECT_EQ(decrypted(files.backup), kDocumentA);
        EXPECT_EQ(names_in_folder(),
                  (std::vector<std::string>{"preferences.v1.enc.json", "preferences.v1.enc.json.bak",
                                            "preferences.v1.enc.json.corrupt.1700000000000"}));
    }

    // A file beyond the size cap is not read at all.
    fs::resize_file(files.current, kMaxPreferencesFileBytes + 1);
    EXPECT_EQ(decrypt_preferences_envelope(files.current, key()).error(),
              "加密信封格式无效：file is larger than 16777216 bytes");
    // The name ending in 1700000000000 is still taken by the last damage case. The clock moves on,
    // so this file is set aside under 1700000000001.
    ++clock_ms;
    EXPECT_EQ(load(), kDocumentA);
    EXPECT_TRUE(fs::exists(folder / "preferences.v1.enc.json.corrupt.1700000000001"));
}

TEST_F(PreferencesTest, ReadsTheEnvelopeAsAnArrayAndIgnoresUnknownFields) {
    save(kDocumentA);
    auto envelope = json::parse(test::read_file(files.current));
    // The array form has no names, so the values must come in the envelope's field order.
    json as_array = {envelope["formatVersion"], envelope["cipher"], envelope["keyScope"], envelope["nonce"],
                     envelope["ciphertext"]};
    test::write_file(files.current, as_array.dump());
    EXPECT_EQ(decrypted(files.current), kDocumentA);
    // The added field is not covered by the encryption and does not disturb it. Dumping plain json
    // also sorts the keys, so this case shows that the field order is free when reading and that
    // trailing whitespace is allowed.
    envelope["comment"] = "ignored";
    test::write_file(files.current, envelope.dump() + " \n");
    EXPECT_EQ(decrypted(files.current), kDocumentA);
}

TEST(PreferencesEnvelopeTest, SealsAndOpensTextUnderTheKeyOnly) {
    const std::string key(kPreferencesKeyBytes, 'k');
    const std::string nonce(kPreferencesNonceBytes, 'n');
    auto envelope = seal_preferences_envelope(key, nonce, R"({"ui":{"theme":"dark"}})");
    ASSERT_TRUE(envelope);
    auto opened = open_preferences_envelope(*envelope, key);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, json({{"ui", {{"theme", "dark"}}}}));

    // A wrong key of the right length is reported with the same text as altered data, because GCM
    // cannot tell the two apart. A key of the wrong length has its own text.
    auto other_key = open_preferences_envelope(*envelope, std::string(kPreferencesKeyBytes, 'x'));
    ASSERT_FALSE(other_key);
    EXPECT_EQ(other_key.error(), "应用偏好完整性校验失败");
    auto short_key = open_preferences_envelope(*envelope, "short");
    ASSERT_FALSE(short_key);
    EXPECT_EQ(short_key.error(), "偏好解密密钥长度无效");
    // Sealing checks both lengths as well, so a bad key or nonce gives an error instead of an
    // envelope.
    EXPECT_FALSE(seal_preferences_envelope("short", nonce, "{}"));
    EXPECT_FALSE(seal_preferences_envelope(key, "short", "{}"));
}

TEST_F(PreferencesTest, UnreadableContentFallsBackToo) {
    save(kDocumentA);
    json deep = json::array();
    // Starts from one empty array and wraps it 130 times, which gives 131 nested levels.
    for (int i = 0; i < 130; ++i) deep = json::array({deep});
    save(deep);  // written as given, but deeper than a reader takes
    auto error = decrypt_preferences_envelope(files.current, key());
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().rfind("应用偏好内容无效：recursion limit exceeded", 0), 0u) << error.error();
    // The envelope decrypts here and only the JSON inside is refused. That must count as damage
    // too, so the backup answers.
    EXPECT_EQ(load(), kDocumentA);
}

TEST_F(PreferencesTest, WithBothFilesDamagedTheAnswerIsNullAndBothAreSetAside) {
    save(kDocumentA);
    save(kDocumentB);
    test::write_file(files.current, "{}");
    test::write_file(files.backup, "not json");
    EXPECT_EQ(load(), json(nullptr));
    // Each file keeps its own full name in front of the suffix, so the two can share one time
    // without colliding.
    EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"preferences.v1.enc.json.bak.corrupt.1700000000000",
                                                           "preferences.v1.enc.json.corrupt.1700000000000"}));
    // The next save starts afresh under the same key.
    save(kDocumentB);
    EXPECT_EQ(load(), kDocumentB);
}

TEST_F(PreferencesTest, AnUnreadableFileIsReportedAndNeverSetAside) {
    save(kDocumentA);
    save(kDocumentB);
    // Not damage but an I/O failure: the good files must stay where they are.
    fs::rename(files.current, dir.path() / "moved");
    // A directory in place of the file makes reading fail with EISDIR, error 21 on Linux. This
    // says nothing about the content, so it must not trigger the fallback.
    fs::create_directories(files.current);
    const std::string expected = "无法读取 " + files.current.string() + "：Is a directory (os error 21)";
    auto loaded = load_app_preferences(store);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), expected);
    // A save reads the current file first and stops on the same error. Had it gone on, the good
    // backup could have been replaced.
    auto saved = save_app_preferences(store, kDocumentA, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), expected);
    EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"preferences.v1.enc.json", "preferences.v1.enc.json.bak"}));
    EXPECT_EQ(decrypted(files.backup), kDocumentA);

    // The same for the backup when the current file is damaged.
    fs::remove(files.current);
    test::write_file(files.current, "{}");
    fs::rename(files.backup, dir.path() / "moved-backup");
    fs::create_directories(files.backup);
    loaded = load_app_preferences(store);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "无法读取 " + files.backup.string() + "：Is a directory (os error 21)");
    // The current file is plainly damaged, yet it stays in place: nothing may be moved aside until
    // the backup has been read.
    EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"preferences.v1.enc.json", "preferences.v1.enc.json.bak"}));
}

TEST_F(PreferencesTest, TheMasterKeyAnswersEachCredentialFailureWithItsText) {
    // No key yet, no file: the store cannot be reached, read or written.
    credentials.fail_on(Operation::open, "service down");
    // A failure set with fail_on stays in force until it is cleared with nullopt. The three cases
    // follow the order in which a first save uses the store: open, read, then write the new key.
    EXPECT_EQ(save_app_preferences(store, kDocumentA, {}).error(), "无法访问操作系统凭据库：service down");
    credentials.fail_on(Operation::open, std::nullopt);
    credentials.fail_on(Operation::read, "locked");
    EXPECT_EQ(save_app_preferences(store, kDocumentA, {}).error(), "无法读取操作系统凭据库中的偏好主密钥：locked");
    credentials.fail_on(Operation::read, std::nullopt);
    credentials.fail_on(Operation::write, "read-only");
    EXPECT_EQ(save_app_preferences(store, kDocumentA, {}).error(), "无法将偏好主密钥保存到操作系统凭据库：read-only");
    credentials.fail_on(Operation::write, std::nullopt);
    // The key must be stored before anything goes to disk, so a failed key leaves not even the
    // folder.
    EXPECT_FALSE(fs::exists(folder));

    save(kDocumentA);
    const std::string current = test::read_file(files.current);

    // A stored key of 16 bytes instead of 32 is an error and is not replaced, since a new key
    // could not open the existing file.
    credentials.put(kService, kKeyEntry, std::string(16, 'k'));
    EXPECT_EQ(load_app_preferences(store).error(), "操作系统凭据库中的偏好密钥长度无效");
    EXPECT_EQ(save_app_preferences(store, kDocumentB, {}).error(), "操作系统凭据库中的偏好密钥长度无效");

    // While an encrypted file exists, a missing key is reported by load and save alike. Making a
    // new one would leave the file unreadable for good, so the following checks make sure that no
    // key was created and that the file is unchanged.
    ASSERT_TRUE(credentials.remove(kService, kKeyEntry));
    EXPECT_EQ(load_app_preferences(store).error(), "加密偏好文件存在，但操作系统凭据库中的主密钥已丢失");
    EXPECT_EQ(save_app_preferences(store, kDocumentB, {}).error(), "加密偏好文件存在，但操作系统凭据库中的主密钥已丢失");
    EXPECT_FALSE(credentials.peek(kService, kKeyEntry));
    EXPECT_EQ(test::read_file(files.current), current);
    EXPECT_EQ(names_in_folder(), (std::vector<std::string>{"preferences.v1.enc.json"}));
}

TEST_F(PreferencesTest, AFailedSaveRestoresTheMinimumSizeOfTheOldSettings) {
    std::vector<bool> applied;
    std::vector<json> notified;
    // Captured by reference, so the test can switch the window's answer between saves. As long as
    // it is default-constructed, applying succeeds.
    Status apply_result;
    PreferencesHooks hooks{[&](bool unrestricted) {
                               applied.push_back(unrestricted);
                               return apply_result;
                           },
                           [&](const json& document) { notified.push_back(document); }};
    const json restricted = {{"ui", {{"unrestrictedWindowSize", false}}}};
    const json unrestricted = {{"ui", {{"unrestrictedWindowSize", true}}}};
    const json truthy_text = {{"ui", {{"unrestrictedWindowSize", "true"}}}};

    ASSERT_TRUE(save_app_preferences(store, restricted, hooks));
    ASSERT_TRUE(save_app_preferences(store, truthy_text, hooks));  // only the JSON value true counts
    // Neither save changes the effective setting, as a missing value, false and the text "true"
    // all count as restricted, so the window hook is not called.
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(notified, (std::vector<json>{restricted, truthy_text}));

    // The write fails after the new minimum was applied: the old one comes back.
    fs::create_directories(files.temporary / "blocker");
    // The directory put at the temporary path holds a child, so the save cannot open that path as
    // a file.
    auto saved = save_app_preferences(store, unrestricted, hooks);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "无法创建临时偏好文件 " + files.temporary.string() + "：Is a directory (os error 21)");
    // First true for the new setting, before the write, and then false to return to the old one
    // after the write failed.
    EXPECT_EQ(applied, (std::vector<bool>{true, false}));
    // Still the two earlier documents: listeners hear only of saves that reached the disk.
    EXPECT_EQ(notified.size(), 2u);
    EXPECT_EQ(load(), truthy_text);

    // The window refuses the new minimum: nothing is written.
    fs::remove_all(files.temporary);
    applied.clear();
    apply_result = fail("window gone wrong");
    EXPECT_EQ(save_app_preferences(store, unrestricted, hooks).error(), "window gone wrong");
    // The hook records its argument before it answers, so the list shows that the old setting is
    // applied again even when applying the new one has failed.
    EXPECT_EQ(applied, (std::vector<bool>{true, false}));
    EXPECT_EQ(load(), truthy_text);

    applied.clear();
    apply_result = {};
    ASSERT_TRUE(save_app_preferences(store, unrestricted, hooks));
    EXPECT_EQ(applied, (std::vector<bool>{true}));
    EXPECT_EQ(notified.back(), unrestricted);
}

TEST_F(PreferencesTest, SettingAsideNeverReplacesAnEarlierSetAsideFile) {
    // A missing file counts as success, so callers need not check for it first.
    EXPECT_TRUE(set_corrupt_preferences_aside(folder / "absent", 5));
    fs::create_directories(folder);
    test::write_file(folder / "preferences.v1.enc.json", "one");
    ASSERT_TRUE(set_corrupt_preferences_aside(folder / "preferences.v1.enc.json", 42));
    test::write_file(folder / "preferences.v1.enc.json", "two");
    // The name with 42 is taken by "one", so the number is raised until a free name is found and
    // "two" goes to 43.
    ASSERT_TRUE(set_corrupt_preferences_aside(folder / "preferences.v1.enc.json", 42));
    ASSERT_TRUE(set_corrupt_preferences_aside(folder / "preferences.v1.enc.json", 42));  // gone now: nothing to do
    EXPECT_EQ(test::read_file(folder / "preferences.v1.enc.json.corrupt.42"), "one");
    EXPECT_EQ(test::read_file(folder / "preferences.v1.enc.json.corrupt.43"), "two");
    test::write_file(folder / "x", "three");
    ASSERT_TRUE(set_corrupt_preferences_aside(folder / "x", -7));  // a clock before 1970 counts as 0
    EXPECT_TRUE(fs::exists(folder / "x.corrupt.0"));
}

TEST_F(PreferencesTest, AFolderThatCannotBeLocatedIsReported) {
    // Shares the fixture's credentials, but its folder lookup fails. Load and save both wrap the
    // cause in the same text.
    PreferencesStore lost(credentials, []() -> Result<fs::path> { return fail("HOME is not set"); });
    EXPECT_EQ(load_app_preferences(lost).error(), "无法定位应用配置目录：HOME is not set");
    EXPECT_EQ(save_app_preferences(lost, kDocumentA, {}).error(), "无法定位应用配置目录：HOME is not set");
}

TEST(SystemPreferencesStoreTest, KeepsTheKeyInThePrivateCredentialFolder) {
    test::TempDir home;
    test::ScopedEnvironment environment;
    // The variables must be set before the store is used, so that the folders it looks up lie
    // under the temporary home.
    environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    environment.set("XDG_DATA_HOME", (home.path() / "data").string());
    const auto& store = system_preferences_store();
    EXPECT_EQ(*load_app_preferences(store), json(nullptr));
    // Loading without a file creates no key, so the data folder is not there yet.
    EXPECT_FALSE(fs::exists(home.path() / "data"));

    ASSERT_TRUE(save_app_preferences(store, kDocumentA, {}));
    auto key_file = home.path() / "data/com.quorvel.weather/credentials/com.quorvel.weather/app-preferences-master-key-v1";
    EXPECT_EQ(test::read_file(key_file).size(), 32u);
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode. What remains must be 0600: only the owner
    // may read or write the key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(home.path() / "config/com.quorvel.weather/preferences.v1.enc.json"));
    EXPECT_EQ(*load_app_preferences(store), kDocumentA);
}

TEST(MainWindowFitTest, GrowsASmallRestrictedWindowAndLeavesAFittingOneAlone) {
    // The result is empty when no change is needed. Here 800 x 500 is below the minimum in both
    // directions and grows to 960 x 600, while 1200 x 800 lies between the minimum and the work
    // area and is left alone.
    auto grown = restricted_main_window_fit({800, 500}, 1.0, PhysicalSize{1920, 1040});
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->width, 960);
    EXPECT_EQ(grown->height, 600);
    EXPECT_FALSE(restricted_main_window_fit({1200, 800}, 1.0, PhysicalSize{1920, 1040}));
    // Larger than the work area at 150 %: capped to 1280 x 693 logical pixels.
    auto capped = restricted_main_window_fit({3000, 1500}, 1.5, PhysicalSize{1920, 1040});
    // The work area is given in physical pixels and divided by the scale: 1920 / 1.5 = 1280, and
    // 1040 / 1.5 = 693.3, cut to 693.
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->width, 1280);
    EXPECT_EQ(capped->height, 693);
    // A work area smaller than the minimum still allows the minimum.
    auto tiny = restricted_main_window_fit({500, 300}, 1.0, PhysicalSize{800, 480});
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 960);
    EXPECT_EQ(tiny->height, 600);
}

}  // namespace
}  // namespace quorvel::app
