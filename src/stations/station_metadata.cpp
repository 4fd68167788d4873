/*
 * Reads a SeisComP XML document into StationMetadata, keeps a copy of it in the data folder and
 * hands the result to the StationMonitor. parse_document walks from network to station to
 * sensorLocation to its streams, then follows the sensor and response ids to their elements
 * elsewhere in the document. The geophone part is required and the first problem ends the parse
 * with an error, while an unusable accelerometer merely leaves that response empty. Import parses
 * first, then writes the files, then updates the monitor; restore reads the same files back
 * through the same parser.
 */
#include "stations/station_metadata.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/file_replace.hpp"
#include "support/ascii_case.hpp"
#include "support/decimal_number.hpp"
#include "support/text_length.hpp"
#include "support/xml_tree.hpp"
#include "support/digits.hpp"
#include "support/text_trim.hpp"

namespace quorvel::stations {
namespace {

namespace fs = std::filesystem;

// Used when a document is parsed without a name, when a given name is blank, and when the stored
// name cannot be read.
constexpr const char* kDefaultFileName = "seiscomp_xml.xml";
// The order in which channels are reported and missing ones are named, not the axis order.
constexpr std::array<const char*, 3> kGeophoneChannels = {"EHE", "EHZ", "EHN"};
// Index order of geophone_gains: vertical, east, north. It matches the axis numbers that
// station_measurement.cpp gives to Z, E and N, so a change in one place needs the other.
constexpr std::array<const char*, 3> kGeophoneAxes = {"EHZ", "EHE", "EHN"};
// Serves both as the index order of the accelerometer gains and as the order in which these
// channels are reported.
constexpr std::array<const char*, 3> kAccelerometerChannels = {"ENZ", "ENE", "ENN"};
constexpr double kGravity = 9.80665;

// ---- Unicode white space -------------------------------------------------

// Tokens separated by runs of white space.
std::vector<std::string_view> split_on_space(std::string_view text) {
    // The tokens are views into the given text, so that text must outlive them.
    std::vector<std::string_view> tokens;
    std::size_t start = 0, at = 0;
    while (at < text.size()) {
        // A space character can take several bytes in UTF-8, so the step is its length n; other
        // bytes are passed one at a time and become part of the token.
        if (std::size_t n = support::unicode_space_length_at_start(text.substr(at))) {
            if (at > start) tokens.push_back(text.substr(start, at - start));
            at += n;
            start = at;
        } else {
            ++at;
        }
    }
    if (at > start) tokens.push_back(text.substr(start, at - start));
    return tokens;
}

// ---- letter case ---------------------------------------------------------

std::string upper_ascii(std::string_view text) {
    // Only a to z are changed, so the bytes of other UTF-8 characters stay intact.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// ---- XML by local name ---------------------------------------------------

std::string_view local_name(const pugi::xml_node& node) {
    // A prefixed name such as sc:network gives network, so documents match with or without a
    // namespace prefix. The view points into the node's document.
    std::string_view name = node.name();
    auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool named(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node) == name;
}

// Looks at direct children only and gives a null node when none matches, which callers test with
// the not operator.
pugi::xml_node first_child(const pugi::xml_node& parent, std::string_view name) {
    for (auto child : parent.children()) {
        if (named(child, name)) return child;
    }
    return {};
}

// Searches at any depth but leaves out the root itself, even if its name matches.
pugi::xml_node first_descendant(const pugi::xml_node& root, std::string_view name) {
    return xml_find_element(root, [&](pugi::xml_node node) { return node != root && named(node, name); });
}

// The first element of that name anywhere in the document whose publicID equals `id`.
pugi::xml_node find_by_public_id(const pugi::xml_node& root, std::string_view name, std::string_view id) {
    return xml_find_element(root, [&](pugi::xml_node node) {
        if (!named(node, name)) return false;
        // The attribute must exist before its value is compared: pugixml gives an empty text for a
        // missing one, which would match an empty id.
        auto attribute = node.attribute("publicID");
        return attribute && id == attribute.value();
    });
}

// Keeps a missing attribute apart from an empty one: code="" gives an empty string, not none.
std::optional<std::string> attribute_of(const pugi::xml_node& node, const char* name) {
    auto attribute = node.attribute(name);
    if (!attribute) return std::nullopt;
    return std::string(attribute.value());
}

Result<std::string> required_attribute(const pugi::xml_node& node, const char* name) {
    if (auto value = attribute_of(node, name)) return *value;
    return fail(std::string(local_name(node)) + " 节点缺少 " + name + " 属性");
}

// The trimmed text of the child's first node when it is text; none when empty.
std::optional<std::string> child_text(const pugi::xml_node& node, std::string_view name) {
    auto child = first_child(node, name);
    if (!child) return std::nullopt;
    // Only the first node counts, so an element placed ahead of the text makes the child look
    // empty.
    auto first = child.first_child();
    if (!first || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)) return std::nullopt;
    auto trimmed = support::trim_unicode_space(first.value());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<std::string> required_child(const pugi::xml_node& node, std::string_view name) {
    if (auto text = child_text(node, name)) return *text;
    return fail(std::string(local_name(node)) + " 节点缺少 " + std::string(name));
}

// Tells a missing child from an unreadable number by the error text. Range and finiteness are left
// to the callers, which test both.
Result<double> required_float(const pugi::xml_node& node, std::string_view name) {
    auto text = required_child(node, name);
    if (!text) return std::move(text).take_error();
    if (auto value = support::read_decimal(*text)) return *value;
    return fail(std::string(local_name(node)) + " 节点的 " + std::string(name) + " 不是有效数字");
}

// Missing, empty and unreadable values all give none here, so callers cannot tell them apart.
std::optional<double> optional_float(const pugi::xml_node& node, std::string_view name) {
    auto text = child_text(node, name);
    return text ? support::read_decimal(*text) : std::nullopt;
}

// ---- the parts of a station ---------------------------------------------

Result<std::vector<std::complex<double>>> parse_complex_list(std::string_view text) {
    std::vector<std::complex<double>> values;
    // "(-1,2) (0,0)" gives two values. A blank inside the brackets splits the token, so "(0, 0)"
    // fails on the piece "(0,".
    for (auto token : split_on_space(support::trim_unicode_space(text))) {
        if (token.size() < 2 || token.front() != '(' || token.back() != ')') {
            return fail("XML 中的响应复数格式无效");
        }
        auto inside = token.substr(1, token.size() - 2);
        auto comma = inside.find(',');
        if (comma == std::string_view::npos) return fail("XML 中的响应复数格式无效");
        auto real = support::read_decimal(inside.substr(0, comma));
        if (!real) return fail("XML 中的响应复数实部无效");
        auto imaginary = support::read_decimal(inside.substr(comma + 1));
        if (!imaginary) return fail("XML 中的响应复数虚部无效");
        values.emplace_back(*real, *imaginary);
    }
    return values;
}

// The streams are in document order, so of two with the same code the first one is used. Gives a
// null node when the code is absent.
pugi::xml_node first_stream(const std::vector<pugi::xml_node>& streams, std::string_view code) {
    for (const auto& stream : streams) {
        auto attribute = stream.attribute("code");
        if (attribute && code == attribute.value()) return stream;
    }
    return {};
}

// Checks that the gain fits a 16-bit sensor with a full scale of 2, 4, 8 or 16 g, within 2
// percent. A gain of 1670.7 gives 32768 / 1670.7 / 9.80665 = 2.0 and passes; 1600 gives about
// 2.09, which is 4 percent off, and fails. The gain must not be zero.
bool admits_full_scale(double gain) {
    for (double range : {2.0, 4.0, 8.0, 16.0}) {
        if (std::abs(32768.0 / gain / kGravity / range - 1.0) < 0.02) return true;
    }
    return false;
}

// An element holding only white space counts as having no content.
bool has_content(const pugi::xml_node& node, std::string_view name) { return child_text(node, name).has_value(); }

// Follows the stream to its sensor, datalogger and response, and gives the stream's gain only if
// each link exists and has the expected form. There is no error text: a failed check just means
// that the axis cannot be used.
std::optional<double> accelerometer_axis_gain(const pugi::xml_node& root, const std::vector<pugi::xml_node>& streams,
                                              std::string_view code) {
    auto stream = first_stream(streams, code);
    if (!stream) return std::nullopt;
    auto unit = child_text(stream, "gainUnit");
    if (!unit || support::lower_ascii(*unit) != "m/s**2") return std::nullopt;
    auto sensor_id = attribute_of(stream, "sensor");
    auto sensor = sensor_id ? find_by_public_id(root, "sensor", *sensor_id) : pugi::xml_node{};
    if (!sensor) return std::nullopt;
    auto model = child_text(sensor, "model");
    if (!model) return std::nullopt;
    const auto upper = upper_ascii(*model);
    // A substring match on the upper-cased model, so a longer name that contains one of these
    // still counts.
    if (upper.find("LSM6DSR") == std::string::npos && upper.find("LSM6DS3") == std::string::npos) return std::nullopt;
    auto logger_id = attribute_of(stream, "datalogger");
    auto logger = logger_id ? find_by_public_id(root, "datalogger", *logger_id) : pugi::xml_node{};
    // Comparing an empty optional with 1.0 is unequal, so a missing gain is refused as well. This
    // factor and the normalization below must be exactly 1, which leaves the stream gain as the
    // whole conversion.
    if (!logger || optional_float(logger, "gain") != 1.0) return std::nullopt;
    auto response_id = attribute_of(sensor, "response");
    auto response = response_id ? find_by_public_id(root, "responsePAZ", *response_id) : pugi::xml_node{};
    if (!response || optional_float(response, "normalizationFactor") != 1.0) return std::nullopt;
    // Only a flat response is accepted, because AccelerometerResponse is filled with gains and a
    // full scale and has no poles set here.
    if (has_content(response, "zeros") || has_content(response, "poles")) return std::nullopt;
    auto gain = optional_float(stream, "gain");
    // The finite and positive tests come first because admits_full_scale divides by the gain.
    if (!gain || !std::isfinite(*gain) || *gain <= 0 || !admits_full_scale(*gain)) return std::nullopt;
    return gain;
}

std::optional<AccelerometerResponse> parse_accelerometer_response(const pugi::xml_node& root,
                                                                  const std::vector<pugi::xml_node>& streams) {
    AccelerometerResponse response;
    for (std::size_t axis = 0; axis < kAccelerometerChannels.size(); ++axis) {
        auto gain = accelerometer_axis_gain(root, streams, kAccelerometerChannels[axis]);
        // Three usable axes or nothing: one bad axis drops the whole accelerometer response.
        if (!gain) return std::nullopt;
        response.gains[axis] = *gain;
    }
    response.full_scale_counts = 32767.0;
    return response;
}

std::optional<double> coordinate(const pugi::xml_node& location, const pugi::xml_node& station,
                                 std::string_view name, double bound) {
    // The station's value is used only when the location has no readable one. A location latitude
    // of 95 gives none, even if the station's own value is in range.
    auto value = optional_float(location, name);
    if (!value) value = optional_float(station, name);
    if (!value || !std::isfinite(*value) || std::abs(*value) > bound) return std::nullopt;
    return value;
}

// Codes go into SeedLink command lines: printable ASCII without blanks only.
bool safe_code(std::string_view code) {
    // An empty code passes, since all_of is true for an empty range. Bytes of non-ASCII characters
    // fail whether char is signed or not: they are either negative or above 0x7F.
    return std::all_of(code.begin(), code.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

Status check_rate(const pugi::xml_node& stream, StationMetadata& record) {
    auto numerator_text = required_child(stream, "sampleRateNumerator");
    if (!numerator_text) return std::move(numerator_text).take_error();
    auto numerator = support::read_unsigned<std::uint32_t>(*numerator_text, support::LeadingPlus::allowed);
    if (!numerator) return fail("sampleRateNumerator 不是有效整数");
    auto denominator_text = required_child(stream, "sampleRateDenominator");
    if (!denominator_text) return std::move(denominator_text).take_error();
    auto denominator = support::read_unsigned<std::uint32_t>(*denominator_text, support::LeadingPlus::allowed);
    if (!denominator) return fail("sampleRateDenominator 不是有效整数");
    // The zero test must come first, as the remainder by zero is undefined. 200/2 gives 100 Hz,
    // while 25/2 is refused because 12.5 is not whole.
    if (*denominator == 0 || *numerator % *denominator != 0) return fail("当前仅支持整数 Hz 的采样率");
    record.sample_rate_hz = *numerator / *denominator;
    return {};
}

// Fills the sensor model, sensitivity, normalization and poles from the EHZ stream and the
// elements it refers to. A failure can leave the record partly filled; parse_document then returns
// the error and drops the record.
Status read_response(const pugi::xml_node& root, const pugi::xml_node& ehz, const std::string& sensor_id,
                     StationMetadata& record) {
    auto sensor = find_by_public_id(root, "sensor", sensor_id);
    if (!sensor) return fail("XML 中找不到 EHZ 对应的传感器");
    auto model = required_child(sensor, "model");
    if (!model) return std::move(model).take_error();
    record.sensor_model = *model;
    auto response_id = required_attribute(sensor, "response");
    if (!response_id) return std::move(response_id).take_error();
    auto paz = find_by_public_id(root, "responsePAZ", *response_id);
    if (!paz) return fail("XML 中找不到 EHZ 对应的响应参数");

    auto& response = record.sensor_response;
    auto sensitivity = required_float(ehz, "gain");
    if (!sensitivity) return std::move(sensitivity).take_error();
    auto normalization = required_float(paz, "normalizationFactor");
    if (!normalization) return std::move(normalization).take_error();
    // read_decimal's result is not assumed to be finite, so both factors are tested for that as
    // well as for being above zero.
    if (!std::isfinite(*sensitivity) || *sensitivity <= 0 || !std::isfinite(*normalization) || *normalization <= 0) {
        return fail("XML 中的台站增益或归一化参数无效");
    }
    response.sensitivity = *sensitivity;
    response.normalization_factor = *normalization;

    auto zeros_text = required_child(paz, "zeros");
    if (!zeros_text) return std::move(zeros_text).take_error();
    auto zeros = parse_complex_list(*zeros_text);
    if (!zeros) return std::move(zeros).take_error();
    // The zeros are checked but not stored: later code can take two zeros at the origin as given.
    // Negative zero also compares equal to 0.0.
    const bool origin_pair = zeros->size() == 2 && std::all_of(zeros->begin(), zeros->end(), [](auto z) {
                                 return z.real() == 0.0 && z.imag() == 0.0;
                             });
    if (!origin_pair) return fail("当前仅支持包含两个原点零点的速度传感器响应");

    auto poles_text = required_child(paz, "poles");
    if (!poles_text) return std::move(poles_text).take_error();
    auto poles = parse_complex_list(*poles_text);
    if (!poles) return std::move(poles).take_error();
    // An empty list or a pole with a non-finite part is refused; the number of poles is not
    // restricted.
    const bool poles_ok = !poles->empty() && std::all_of(poles->begin(), poles->end(), [](auto p) {
        return std::isfinite(p.real()) && std::isfinite(p.imag());
    });
    if (!poles_ok) return fail("XML 中缺少传感器极点参数");
    response.poles = std::move(poles).value();
    return {};
}

Status read_axis_gains(const std::vector<pugi::xml_node>& streams, const std::string& sensor_id,
                       SensorResponse& response) {
    for (std::size_t axis = 0; axis < kGeophoneAxes.size(); ++axis) {
        auto stream = first_stream(streams, kGeophoneAxes[axis]);
        auto sensor = attribute_of(stream, "sensor");
        // Only the response of the EHZ sensor was read, so its poles hold for the other axes only
        // if they name the same sensor id.
        if (!sensor || *sensor != sensor_id) return fail("检波器三轴必须使用相同的响应模型");
        auto gain = required_float(stream, "gain");
        if (!gain) return std::move(gain).take_error();
        if (!std::isfinite(*gain) || *gain <= 0) return fail("检波器通道增益无效");
        response.geophone_gains[axis] = *gain;
    }
    return {};
}

// Uses the first network, its first station and that station's first sensorLocation; further ones
// are ignored. Errors come out in the order of the checks, so the message names the first problem
// found.
Result<StationMetadata> parse_document(const pugi::xml_node& root) {
    StationMetadata record;
    if (!named(root, "seiscomp")) return fail("请选择 SeisComP XML 台站元数据文件");
    // The network may sit at any depth below the root, while station and sensorLocation must be
    // direct children of their parents.
    auto network = first_descendant(root, "network");
    if (!network) return fail("XML 中缺少 network 节点");
    auto station = first_child(network, "station");
    if (!station) return fail("XML 中缺少 station 节点");
    auto location = first_child(station, "sensorLocation");
    if (!location) return fail("XML 中缺少 sensorLocation 节点");
    auto network_code = required_attribute(network, "code");
    if (!network_code) return std::move(network_code).take_error();
    auto station_code = required_attribute(station, "code");
    if (!station_code) return std::move(station_code).take_error();
    auto location_code = required_attribute(location, "code");
    if (!location_code) return std::move(location_code).take_error();
    if (!safe_code(*network_code) || !safe_code(*station_code) || !safe_code(*location_code)) {
        return fail("XML 中的台站代码含有无效字符");
    }
    record.network_code = *network_code;
    record.station_code = *station_code;
    record.location_code = *location_code;

    std::vector<pugi::xml_node> streams;
    // The set answers whether a code is present; the vector keeps document order and duplicates,
    // which first_stream depends on.
    std::set<std::string> codes;
    for (auto child : location.children()) {
        if (!named(child, "stream")) continue;
        streams.push_back(child);
        if (auto code = attribute_of(child, "code")) codes.insert(*code);
    }
    std::string missing;
    for (const char* code : kGeophoneChannels) {
        if (codes.contains(code)) continue;
        // Collects every missing code before failing, so one message can name them together, as in
        // EHE、EHN.
        missing += (missing.empty() ? "" : "、") + std::string(code);
    }
    if (!missing.empty()) return fail("XML 缺少检波器通道：" + missing);

    auto ehz = first_stream(streams, "EHZ");
    auto sensor_id = required_attribute(ehz, "sensor");
    if (!sensor_id) return std::move(sensor_id).take_error();
    // Must run before the range limit is decided below, because it sets sensor_model.
    if (auto read = read_response(root, ehz, *sensor_id, record); !read) return std::move(read).take_error();
    if (auto rate = check_rate(ehz, record); !rate) return std::move(rate).take_error();
    if (auto gains = read_axis_gains(streams, *sensor_id, record.sensor_response); !gains) {
        return std::move(gains).take_error();
    }
    auto& response = record.sensor_response;
    // None is a valid outcome: the measurement engine then ignores EN channels and reports the
    // accelerometer as uncalibrated.
    response.accelerometer = parse_accelerometer_response(root, streams);
    // This flag decides whether the engine may ever switch to the accelerometer. It matches part
    // of the model name in any letter case.
    response.geophone_has_range_limit = upper_ascii(record.sensor_model).find("LGT-4.5C") != std::string::npos;
    // Set for every model, but the engine reads it only when the flag above is true.
    response.geophone_range_mm_s = 25.0;
    // A placeholder that import and restore replace with the cleaned name of the actual file.
    record.file_name = kDefaultFileName;
    record.channels.assign(kGeophoneChannels.begin(), kGeophoneChannels.end());
    for (const char* code : kAccelerometerChannels) {
        // Listed by presence alone, so an EN channel appears here even when its response was not
        // usable.
        if (codes.contains(code)) record.channels.emplace_back(code);
    }
    record.latitude = coordinate(location, station, "latitude", 90.0);
    record.longitude = coordinate(location, station, "longitude", 180.0);
    // The infinite bound leaves only the finite test in force for elevation.
    record.elevation_m = coordinate(location, station, "elevation", std::numeric_limits<double>::infinity());
    return record;
}

fs::path metadata_folder(const fs::path& data_folder) { return data_folder / kMetadataFolder; }

}  // namespace

Result<StationMetadata> parse_station_metadata(std::string_view xml) {
    pugi::xml_document document;
    // load_buffer parses a private copy, so the caller's bytes stay unchanged. The encoding is
    // fixed to UTF-8 rather than detected.
    auto parsed = document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        return fail("XML 格式无效：" + std::string(parsed.description()) + " at offset " +
                    std::to_string(parsed.offset));
    }
    const pugi::xml_node root = document.document_element();
    // Depth is checked before parse_document starts searching the tree.
    if (!xml_depth_within(root, kMaxXmlDepth)) {
        return fail("XML 格式无效：元素嵌套超过 " + std::to_string(kMaxXmlDepth) + " 层");
    }
    // Nodes are handles into the local document, but the record holds copied strings and numbers,
    // so it may outlive the document.
    return parse_document(root);
}

// Runs the full parse, so a document with a good response still fails here if, for example, its
// station code is missing.
Result<SensorResponse> parse_sensor_response(std::string_view xml) {
    auto record = parse_station_metadata(xml);
    if (!record) return std::move(record).take_error();
    return std::move(record->sensor_response);
}

std::string sanitize_metadata_file_name(std::string_view name) {
    // Both kinds of slash count on any platform: "C:\data\a.xml" and "data/a.xml" both give a.xml.
    // A name ending in a slash becomes empty and falls back to the default.
    auto separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    name = support::trim_unicode_space(name);
    if (name.empty()) return kDefaultFileName;
    // Keep the first 160 scalar values: stop before the 161st lead byte.
    std::size_t count = 0, end = 0;
    for (; end < name.size(); ++end) {
        const auto byte = static_cast<unsigned char>(name[end]);
        // Bytes of the form 10xxxxxx continue a character and are not counted. The loop can
        // therefore stop only on a lead byte, and the cut never splits a character.
        if ((byte & 0xC0) == 0x80) continue;
        if (count == kMaxMetadataFileNameChars) break;
        ++count;
    }
    return std::string(name.substr(0, end));
}

nlohmann::ordered_json station_metadata_summary_json(const StationMetadata& metadata) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["fileName"] = metadata.file_name;
    out["networkCode"] = metadata.network_code;
    out["stationCode"] = metadata.station_code;
    out["locationCode"] = metadata.location_code;
    out["channels"] = metadata.channels;
    out["sensorModel"] = metadata.sensor_model;
    out["sampleRateHz"] = metadata.sample_rate_hz;
    // Unknown coordinates are left out of the object rather than written as null.
    if (metadata.latitude) out["latitude"] = *metadata.latitude;
    if (metadata.longitude) out["longitude"] = *metadata.longitude;
    if (metadata.elevation_m) out["elevationM"] = *metadata.elevation_m;
    return out;
}

StationIdentity station_identity_of(const StationMetadata& metadata) {
    // The values are positional, so their order must follow the members of StationIdentity.
    return {metadata.network_code, metadata.station_code, metadata.location_code, metadata.channels};
}

// Has three outcomes: an error, a default StoredMetadata when there is no stored XML, or the
// parsed record.
Result<StoredMetadata> restore_local_station_metadata(const Result<fs::path>& data_folder) {
    if (!data_folder) return fail("无法确定应用数据目录：" + data_folder.error());
    const fs::path folder = metadata_folder(*data_folder);
    // A missing file is the normal state before the first import, so it is not reported as an
    // error.
    if (!platform::can_examine(folder / kMetadataXmlFile)) return StoredMetadata{};
    auto read = platform::read_regular_file(folder / kMetadataXmlFile, kMaxMetadataXmlBytes);
    if (read.failure) return fail("无法读取台站 XML：" + read.failure->error);
    // Checked before parsing because the parser is told to take the bytes as UTF-8.
    if (!is_valid_utf8(read.bytes)) return fail("无法读取台站 XML：stream did not contain valid UTF-8");
    auto record = parse_station_metadata(read.bytes);
    if (!record) return std::move(record).take_error();
    auto name = platform::read_regular_file(folder / kMetadataNameFile, 4096);
    // The name is only a label, so a missing, oversized or badly encoded name file falls back to
    // the default and does not fail the restore.
    record->file_name = name.failure || !is_valid_utf8(name.bytes)
                            ? std::string(kDefaultFileName)
                            : sanitize_metadata_file_name(support::trim_unicode_space(name.bytes));
    return StoredMetadata{std::move(record).value()};
}

Result<StationMetadata> import_station_metadata(StationMonitor& monitor, const Result<fs::path>& data_folder,
                                                std::string_view file_name, std::string_view xml) {
    // Parsing comes before any file work, so a document that cannot be used never replaces the
    // stored one.
    auto record = parse_station_metadata(xml);
    if (!record) return std::move(record).take_error();
    if (xml.size() > kMaxMetadataXmlBytes) return fail("XML 文件不能超过 2 MB");
    record->file_name = sanitize_metadata_file_name(file_name);

    if (!data_folder) return fail("无法确定应用数据目录：" + data_folder.error());
    const fs::path folder = metadata_folder(*data_folder);
    std::error_code error;
    // A folder that already exists is not an error here; the error_code overload reports a failure
    // without throwing.
    fs::create_directories(folder, error);
    if (error) return fail("无法创建元数据目录：" + platform::os_error_text(error.value()));
    const fs::path xml_path = folder / kMetadataXmlFile;
    // The temporary file lies in the same folder as its target, so replacing the target does not
    // cross file systems.
    if (auto written = platform::write_file_atomically(xml_path, folder / ".seiscomp_xml.xml.tmp", xml); !written) {
        return fail("无法保存台站 XML：" + written.error());
    }
    const fs::path name_path = folder / kMetadataNameFile;
    if (auto written = platform::write_file_atomically(name_path, folder / ".original-name.txt.tmp",
                                                       record->file_name);
        !written) {
        return fail("无法保存文件名：" + written.error());
    }
    // The monitor changes only after both files are written, so a failed import leaves it on its
    // earlier metadata and identity.
    monitor.set_metadata(record->sensor_response);
    monitor.set_identity(station_identity_of(*record));
    return record;
}

Status restore_station_metadata_into(StationMonitor& monitor, const Result<fs::path>& data_folder) {
    auto stored = restore_local_station_metadata(data_folder);
    if (!stored) return std::move(stored).take_error();
    // The pointer is null when nothing was stored; the call then succeeds and leaves the monitor
    // untouched.
    const auto* record = std::get_if<StationMetadata>(&*stored);
    if (!record) return {};
    monitor.set_metadata(record->sensor_response);
    monitor.set_identity(station_identity_of(*record));
    return {};
}

}  // namespace quorvel::stations
