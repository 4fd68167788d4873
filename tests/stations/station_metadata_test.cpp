/*
 * Checks the path from SeisComP XML text to a station record, and from there to the data folder
 * and a StationMonitor. Most tests take a sound StationInventory, change a field or two, and
 * compare the resulting values or the exact error message. Import parses first, then checks the
 * size, and only then stores the files and installs the station, so a refusal leaves both disk and
 * monitor untouched. Restore reads the stored XML back through the same parser and tells a missing
 * file from a faulty one.
 */
#include "stations/station_metadata.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "fakes/station_inventory.hpp"
#include "support/json_write.hpp"
#include "test_support.hpp"

namespace quorvel::stations {
namespace {

namespace fs = std::filesystem;
using test::StationInventory;

// The clock stands still at 0, so no result here depends on the time of the run.
std::shared_ptr<StationMonitor> new_monitor() {
    return std::make_shared<StationMonitor>([] { return std::int64_t{0}; });
}

TEST(StationMetadata, ReadsAPrefixedInventory) {
    auto record = parse_station_metadata(StationInventory{}.xml());
    ASSERT_TRUE(record) << record.error();
    // Compared as text, so the order of keys and channels and the way numbers are written (100,
    // not 100.0) are part of what is fixed.
    EXPECT_EQ(to_json_text(station_metadata_summary_json(*record)),
              R"({"fileName":"seiscomp_xml.xml","networkCode":"AM","stationCode":"R1234","locationCode":"00",)"
              R"("channels":["EHE","EHZ","EHN","ENZ","ENE","ENN"],"sensorModel":"LGT-4.5C geophone",)"
              R"("sampleRateHz":100,"latitude":35.68,"longitude":139.77,"elevationM":40.5})");
    const auto& response = record->sensor_response;
    EXPECT_TRUE(response.geophone_has_range_limit);
    EXPECT_EQ(response.geophone_range_mm_s, 25.0);
    EXPECT_EQ(response.sensitivity, 3.3e8);
    EXPECT_EQ(response.normalization_factor, 1.0);
    ASSERT_EQ(response.poles.size(), 2u);
    EXPECT_EQ(response.poles[1], std::complex<double>(-19.99, -19.99));
    EXPECT_EQ(response.geophone_gains, (std::array<double, 3>{3.3e8, 3.3e8, 3.3e8}));
    ASSERT_TRUE(response.accelerometer);
    // The gain and full scale together give the range: 32767 / 1670 is about 19.62 m/s², or 2 g.
    EXPECT_EQ(response.accelerometer->gains, (std::array<double, 3>{1670, 1670, 1670}));
    EXPECT_EQ(response.accelerometer->full_scale_counts, 32767.0);

    // Element names without a namespace prefix must be read just like prefixed ones.
    StationInventory plain;
    plain.prefix = "";
    EXPECT_TRUE(parse_station_metadata(plain.xml()));
}

TEST(StationMetadata, RefusesFaultyFilesWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(StationInventory&)> change;
        std::string message;
    };
    // The line break is written as character references, which XML decoding turns into CR and LF,
    // so the code check must see the decoded value. "1e" and "1i" begin with a valid number, so a
    // reader that stops early would accept them. 250/3 is no whole rate, and 4294967296 is 2^32,
    // one more than 32 unsigned bits hold. An infinite pole has a readable form but gets the
    // message for missing poles, not the one for a bad format.
    const std::vector<Case> cases = {
        {"code with a line break", [](auto& i) { i.station = "R1234&#13;&#10;DATA"; }, "XML 中的台站代码含有无效字符"},
        {"code with a blank", [](auto& i) { i.network = "A M"; }, "XML 中的台站代码含有无效字符"},
        {"code beyond ASCII", [](auto& i) { i.location = "台"; }, "XML 中的台站代码含有无效字符"},
        {"three zeros", [](auto& i) { i.zeros = "(0,0) (0,0) (0,0)"; }, "当前仅支持包含两个原点零点的速度传感器响应"},
        {"one zero", [](auto& i) { i.zeros = "(0,0)"; }, "当前仅支持包含两个原点零点的速度传感器响应"},
        {"blank after comma", [](auto& i) { i.zeros = "(0, 0) (0,0)"; }, "XML 中的响应复数格式无效"},
        {"bad real part", [](auto& i) { i.poles = "(x,1)"; }, "XML 中的响应复数实部无效"},
        {"bad imaginary part", [](auto& i) { i.poles = "(1,1i)"; }, "XML 中的响应复数虚部无效"},
        {"infinite pole", [](auto& i) { i.poles = "(-inf,1)"; }, "XML 中缺少传感器极点参数"},
        {"no poles", [](auto& i) { i.poles = " "; }, "responsePAZ 节点缺少 poles"},
        {"rate 250/3", [](auto& i) { i.rate_numerator = "250"; i.rate_denominator = "3"; },
         "当前仅支持整数 Hz 的采样率"},
        {"rate over 0", [](auto& i) { i.rate_denominator = "0"; }, "当前仅支持整数 Hz 的采样率"},
        {"negative rate", [](auto& i) { i.rate_numerator = "-100"; }, "sampleRateNumerator 不是有效整数"},
        {"rate overflow", [](auto& i) { i.rate_denominator = "4294967296"; }, "sampleRateDenominator 不是有效整数"},
        {"gain not a number", [](auto& i) { i.geophone_gain = "1e"; }, "stream 节点的 gain 不是有效数字"},
        {"gain zero", [](auto& i) { i.geophone_gain = "0"; }, "XML 中的台站增益或归一化参数无效"},
        {"normalisation negative", [](auto& i) { i.normalization = "-1"; }, "XML 中的台站增益或归一化参数无效"},
        {"EHE on another sensor", [](auto& i) { i.ehe_sensor = "Sensor#accelerometer"; },
         "检波器三轴必须使用相同的响应模型"},
    };
    for (const auto& c : cases) {
        // A fresh inventory for each case, so only the one changed field can cause the refusal.
        StationInventory inventory;
        c.change(inventory);
        auto record = parse_station_metadata(inventory.xml());
        ASSERT_FALSE(record) << c.name;
        EXPECT_EQ(record.error(), c.message) << c.name;
    }
}

// Nesting depth is input the file controls, so it has to end in an error message and not in
// exhausted stack. The second half shows that the limit still leaves room for ordinary wrapping.
TEST(StationMetadata, DeeplyNestedFilesAreRefusedWithAMessage) {
    // About 420 KB: 40,000 levels between the root and the inventory.
    std::string deep = "<seiscomp>";
    for (int i = 0; i < 40'000; ++i) deep += "<a>";
    for (int i = 0; i < 40'000; ++i) deep += "</a>";
    deep += "</seiscomp>";
    auto record = parse_station_metadata(deep);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "XML 格式无效：元素嵌套超过 128 层");

    // The inventory under 100 extra levels is still found.
    std::string inventory = StationInventory{.prefix = ""}.xml();
    const auto start = inventory.find("<Inventory>");
    // Adds the closing tag's length so that the cut falls after it and the moved piece is a
    // complete element.
    const auto end = inventory.find("</Inventory>") + std::string("</Inventory>").size();
    std::string wrapped = inventory.substr(0, start);
    for (int i = 0; i < 100; ++i) wrapped += "<wrap>";
    wrapped += inventory.substr(start, end - start);
    for (int i = 0; i < 100; ++i) wrapped += "</wrap>";
    wrapped += inventory.substr(end);
    // The 100 wrappers plus the inventory's own levels stay under 128, and the search must go down
    // through unknown elements to reach it.
    auto found = parse_station_metadata(wrapped);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->station_code, "R1234");
}

TEST(StationMetadata, NumbersReadTheSameUnderADecimalCommaLocale) {
    // Kept alive for the whole test body, so that every parse below runs under the comma locale.
    // Where it cannot be set up the test is skipped, since it would prove nothing.
    test::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << locale.why();
    StationInventory inventory;
    // Needs digits after the point: a locale-dependent reader expecting a comma would stop there
    // and return 3. Coordinates and poles are checked as well, because poles are written in a
    // different form, as pairs.
    inventory.geophone_gain = "3.3554e8";
    auto record = parse_station_metadata(inventory.xml());
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->sensor_response.sensitivity, 3.3554e8);
    EXPECT_EQ(record->sensor_response.geophone_gains[1], 3.3554e8);
    EXPECT_EQ(record->latitude, 35.68);
    EXPECT_EQ(record->longitude, 139.77);
    EXPECT_EQ(record->sensor_response.poles[0], std::complex<double>(-19.99, 19.99));
}

TEST(StationMetadata, RefusesDocumentsOfTheWrongShape) {
    struct Case {
        std::string xml;
        std::string message;
    };
    // Has the vertical geophone channel but neither horizontal one, so the message must name both
    // missing channels.
    const std::string geophone =
        "<stream code=\"EHZ\"/><stream code=\"ENZ\"/>";
    // The cases go down level by level: root, network, station, location, then channels and
    // sensors. A station inside an extra element does not count, although the inventory itself may
    // be wrapped. A network directly under the root is accepted, as the later cases get past it.
    const std::vector<Case> cases = {
        {"<FDSNStationXML/>", "请选择 SeisComP XML 台站元数据文件"},
        {"<seiscomp><Inventory/></seiscomp>", "XML 中缺少 network 节点"},
        {"<seiscomp><network code=\"AM\"><x><station/></x></network></seiscomp>", "XML 中缺少 station 节点"},
        {"<seiscomp><network code=\"AM\"><station code=\"S\"/></network></seiscomp>", "XML 中缺少 sensorLocation 节点"},
        {"<seiscomp><network><station code=\"S\"><sensorLocation code=\"\"/></station></network></seiscomp>",
         "network 节点缺少 code 属性"},
        {"<seiscomp><network code=\"AM\"><station code=\"S\"><sensorLocation code=\"\">" + geophone +
             "</sensorLocation></station></network></seiscomp>",
         "XML 缺少检波器通道：EHE、EHN"},
        {"<seiscomp><network code=\"AM\"><station code=\"S\"><sensorLocation code=\"\"><stream code=\"EHE\"/>"
         "<stream code=\"EHN\"/><stream code=\"EHZ\" sensor=\"x\"/></sensorLocation></station></network></seiscomp>",
         "XML 中找不到 EHZ 对应的传感器"},
    };
    for (const auto& c : cases) {
        auto record = parse_station_metadata(c.xml);
        ASSERT_FALSE(record) << c.xml;
        EXPECT_EQ(record.error(), c.message) << c.xml;
    }
    auto malformed = parse_station_metadata("<seiscomp><network>");
    ASSERT_FALSE(malformed);
    // Only the start of the message is fixed; the detail after it is left open.
    EXPECT_TRUE(malformed.error().starts_with("XML 格式无效：")) << malformed.error();
}

TEST(StationMetadata, AccelerometerIsTakenOnlyWhenItsRulesHold) {
    struct Case {
        std::string gain;
        std::string logger_gain;
        bool taken;
    };
    // Full scale is 32767 / gain, compared with a nominal range. 1637.95 gives 20.005 m/s² against
    // 19.613 for 2 g, or 1.99 % too much, and passes; 835.35 gives 39.23, which is 4 g; 1500 gives
    // 21.84, about 11 % above 2 g and far from 4 g.
    const std::vector<Case> cases = {
        {"1670", "1", true},        // +-2 g
        {"1637.95", "1", true},     // just inside 2 %
        {"835.35", "1", true},      // +-4 g
        {"1500", "1", false},       // no full-scale range fits
        {"1670", "2", false},       // datalogger gain must be exactly 1
    };
    for (const auto& c : cases) {
        StationInventory inventory;
        inventory.accelerometer_gain = c.gain;
        inventory.accelerometer_logger_gain = c.logger_gain;
        auto record = parse_station_metadata(inventory.xml());
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->sensor_response.accelerometer.has_value(), c.taken) << c.gain << " " << c.logger_gain;
        // An accelerometer that is not taken is no error: the file still parses and its channels
        // stay listed, only without a calibration.
        EXPECT_EQ(record->channels.size(), 6u);
    }
}

TEST(StationMetadata, CoordinatesOutOfRangeAreLeftOut) {
    StationInventory inventory;
    // 95 is a readable number beyond 90 degrees, so the latitude is dropped and nothing replaces
    // it. An infinite longitude is dropped in the same way.
    inventory.location_latitude = "95";
    inventory.longitude = "inf";
    inventory.accelerometer = false;
    auto record = parse_station_metadata(inventory.xml());
    ASSERT_TRUE(record) << record.error();
    EXPECT_FALSE(record->latitude);  // the station's own latitude is not consulted
    EXPECT_FALSE(record->longitude);
    EXPECT_EQ(record->channels, (std::vector<std::string>{"EHE", "EHZ", "EHN"}));

    // Text that is not a number counts as absent, unlike 95 above, and so the station's own value
    // is used.
    inventory.location_latitude = "north";
    record = parse_station_metadata(inventory.xml());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->latitude, 35.0);  // the station's, when the location's is not a number
}

// Needed for characters such as 台, which take three bytes in UTF-8; the std::string fill
// constructor repeats single bytes only.
std::string repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(StationMetadata, FileNamesAreSanitised) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Both kinds of slash separate folders on any platform, and a path that ends in one leaves no
    // name, so the default is used. The third name starts with U+3000, the ideographic space,
    // which is trimmed like a blank or tab. The limit of 160 counts characters, not bytes: 160
    // times 台 is 480 bytes.
    const std::vector<Case> cases = {
        {"C:\\Users\\me\\station.xml ", "station.xml"},
        {"/home/me/stations/", "seiscomp_xml.xml"},
        {"\xE3\x80\x80 台站.xml\t", "台站.xml"},
        {std::string(200, 'a'), std::string(160, 'a')},
        {repeat("台", 170), repeat("台", 160)},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_metadata_file_name(c.name), c.expected) << c.name;
}

TEST(StationMetadata, ImportStoresBothFilesAndInstallsTheStation) {
    test::TempDir home;
    const fs::path data = home.path() / "data";
    auto monitor = new_monitor();

    auto imported = import_station_metadata(*monitor, data, "C:\\exports\\station.xml", StationInventory{}.xml());
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->file_name, "station.xml");
    // The XML is kept byte for byte under a fixed name, whatever the user's file was called; the
    // original name goes to a small file beside it.
    EXPECT_EQ(test::read_file(data / "station-metadata" / "seiscomp_xml.xml"), StationInventory{}.xml());
    EXPECT_EQ(test::read_file(data / "station-metadata" / "original-name.txt"), "station.xml");
    ASSERT_TRUE(monitor->identity());
    EXPECT_EQ(monitor->identity()->station, "R1234");
    EXPECT_EQ(monitor->identity()->channels.size(), 6u);
    EXPECT_TRUE(monitor->metadata());
    EXPECT_EQ(monitor->generation(), 2u);

    auto stored = restore_local_station_metadata(data);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(std::holds_alternative<StationMetadata>(*stored));
    EXPECT_EQ(std::get<StationMetadata>(*stored).file_name, "station.xml");

    // The name file is optional on restore: without it the fixed name is reported and the station
    // still loads.
    fs::remove(data / "station-metadata" / "original-name.txt");
    stored = restore_local_station_metadata(data);
    EXPECT_EQ(std::get<StationMetadata>(*stored).file_name, "seiscomp_xml.xml");

    // A refused import leaves the files and the monitor as they were.
    StationInventory injected;
    injected.station = "R1234&#13;&#10;DATA";
    auto refused = import_station_metadata(*monitor, data, "x.xml", injected.xml());
    EXPECT_EQ(refused.error(), "XML 中的台站代码含有无效字符");
    // An unchanged generation shows that the refused import did not install anything, not even the
    // same station again.
    EXPECT_EQ(monitor->generation(), 2u);
    EXPECT_EQ(test::read_file(data / "station-metadata" / "seiscomp_xml.xml"), StationInventory{}.xml());
}

TEST(StationMetadata, SizeIsCheckedAfterTheParse) {
    auto monitor = new_monitor();
    test::TempDir home;
    // Blanks after the root element are valid XML, so the padding changes only the size. Both
    // texts exceed 2 MB, and the first is still refused for its root element, which shows that
    // parsing comes first.
    const std::string padding(3 * 1024 * 1024, ' ');
    auto invalid = import_station_metadata(*monitor, home.path(), "a.xml", "<other/>" + padding);
    EXPECT_EQ(invalid.error(), "请选择 SeisComP XML 台站元数据文件");
    auto large = import_station_metadata(*monitor, home.path(), "a.xml", StationInventory{}.xml() + padding);
    EXPECT_EQ(large.error(), "XML 文件不能超过 2 MB");
    EXPECT_FALSE(fs::exists(home.path() / "station-metadata"));
    // The data folder may itself be a failed result. The import then stops and appends that error
    // to its own message.
    auto no_folder = import_station_metadata(*monitor, Result<fs::path>(fail("no home")), "a.xml",
                                             StationInventory{}.xml());
    EXPECT_EQ(no_folder.error(), "无法确定应用数据目录：no home");
}

TEST(StationMetadata, RestoreReportsUnreadableStoredFiles) {
    test::TempDir home;
    // No stored file is a normal first start: the call succeeds and holds monostate, not an error.
    auto nothing = restore_local_station_metadata(home.path());
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*nothing));

    // Well-formed XML with no station in it: the parser's message comes back unchanged and the
    // monitor stays empty.
    test::write_file(home.path() / "station-metadata" / "seiscomp_xml.xml", "<seiscomp/>");
    auto monitor = new_monitor();
    auto restored = restore_station_metadata_into(*monitor, home.path());
    EXPECT_EQ(restored.error(), "XML 中缺少 network 节点");
    EXPECT_FALSE(monitor->metadata());

    // The bytes FF and FE never occur in UTF-8, so this fails while reading the file, before any
    // XML is parsed.
    test::write_file(home.path() / "station-metadata" / "seiscomp_xml.xml", "\xff\xfe<seiscomp/>");
    EXPECT_EQ(restore_local_station_metadata(home.path()).error(),
              "无法读取台站 XML：stream did not contain valid UTF-8");

    test::write_file(home.path() / "station-metadata" / "seiscomp_xml.xml", StationInventory{}.xml());
    // The same monitor accepts a sound file after the earlier failure, so a failed restore leaves
    // nothing behind that blocks a later one.
    ASSERT_TRUE(restore_station_metadata_into(*monitor, home.path()));
    EXPECT_EQ(monitor->identity()->network, "AM");
    EXPECT_TRUE(monitor->metadata()->accelerometer);
}

}  // namespace
}  // namespace quorvel::stations
