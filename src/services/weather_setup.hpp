#pragma once
// The weather panel's setup: one action per call, always answered with the
// resulting setup status so the panel can redraw itself from every reply.
//   "status"          nothing but the status;
//   "generate_key"    a key pair unless one is stored;
//   "rotate_key"      a new key pair (the binding and the selection stay);
//   "save"            proves the binding with one live signed request, and only
//                     then stores it and selects the signed provider;
//   "clear"           selects the open service and deletes binding and keys;
//   "use_open_meteo" / "use_qweather"   switch the selection.
// Every action but "status" raises the weather revision once it succeeded.
// The whole call holds `LocalServices::setup_lock`, so two setup calls (this one
// or the language model's) never read and write the files at the same time.
//
// The call blocks its thread (the dispatcher runs it on the blocking pool) for
// at most the proof request: its 10 s time limit and the request pacing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/random_source.hpp"
#include "services/local_services.hpp"
#include "support/result.hpp"

namespace quorvel::services {

inline constexpr const char* kWeatherSetupMainWindowOnly = "本机天气配置只允许主窗口访问";
inline constexpr const char* kWeatherKeyGenerationFailed = "无法生成本机密钥";
inline constexpr const char* kWeatherSetupMissing = "缺少天气配置信息";
inline constexpr const char* kWeatherSetupFieldInvalid = "天气配置字段无效";
inline constexpr const char* kWeatherProofUnreadable = "和风天气返回了无法解析的数据";
inline constexpr const char* kWeatherProofRefused = "和风天气凭据验证失败，原有配置已保留";
inline constexpr const char* kWeatherClearFailed = "无法清除本机天气凭据";
inline constexpr const char* kWeatherConfigDirNotText = "本机配置目录路径无法保存为文本";

inline constexpr std::size_t kWeatherSetupFieldMaxBytes = 2048;

enum class WeatherSetupAction { status, generate_key, rotate_key, save, clear, use_open_meteo, use_qweather };

// The action of its text; none for any other text.
std::optional<WeatherSetupAction> weather_setup_action(std::string_view text);

// The trimmed text of `setup[member]`; "天气配置字段无效" when `setup` is not an
// object, the member is missing or not a text, or it trims to 0 or more than
// 2048 bytes.
Result<std::string> read_weather_setup_input(const nlohmann::json& setup, const char* member);

struct WeatherSetupContext {
    std::shared_ptr<LocalServices> services;
    std::function<Result<std::filesystem::path>()> config_dir;
    std::function<std::int64_t()> corrected_now;
    platform::RandomSource* random = nullptr;  // the system source when null
};

// The command body: the status object as JSON text, or the error text.
Result<std::string> weather_setup_request(const WeatherSetupContext& context, const std::string& window,
                                          WeatherSetupAction action, const std::optional<nlohmann::json>& setup);

}  // namespace quorvel::services
