/*
 * Works out how large the main window may be, creates it or brings it back, and resizes it on
 * request. For a new window, the preferences give a stored size and the unrestricted switch,
 * plan_main_window combines these with the primary monitor and the saved maximised state, and
 * build_main_window turns the plan into a shell window. open_main_window picks between that path
 * and reviving an existing window, then brings the result forward. Sizes reported by the shell are
 * physical and are divided by the scale factor before they are compared with the logical limits.
 */
#include "app/main_window.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/facilities.hpp"
#include "app/native_i18n.hpp"
#include "core/subsystem_hooks.hpp"
#include "support/json_read.hpp"
#include "support/logger.hpp"

namespace quorvel::app {
namespace {

constexpr Logger kMainWindowLog{"main-window"};

using nlohmann::json;

constexpr std::uint32_t kBoundedMinWidth = 960;
constexpr std::uint32_t kBoundedMinHeight = 600;
constexpr std::uint32_t kBoundedMax = 16384;
// Largest value of a signed 32-bit int, so a size within these bounds survives the casts to int in
// build_main_window.
constexpr std::uint32_t kUnrestrictedMax = 2147483647;

std::uint32_t clamp_u32(double value) {
    // Written as a negation so that NaN, for which each comparison is false, gives 0 along with
    // zero and negative values. Casting NaN or an out-of-range double to an integer would be
    // undefined.
    if (!(value > 0)) return 0;
    return static_cast<std::uint32_t>(std::min(value, 4294967295.0));
}

// The pointer leads into `document`, so it is valid only while that document lives and stays
// unchanged. Null covers a document or "ui" that is not an object as well as an absent member.
const json* ui_member(const json& document, const char* name) {
    if (!document.is_object()) return nullptr;
    auto ui = document.find("ui");
    if (ui == document.end() || !ui->is_object()) return nullptr;
    auto member = ui->find(name);
    return member == ui->end() ? nullptr : &*member;
}

std::string translated_app_name(const App& app) {
    auto facilities = app.facilities();
    // A translate hook supplied by the subsystems takes precedence over the built-in packs.
    if (facilities && facilities->subsystems && facilities->subsystems->translate) {
        return facilities->subsystems->translate("app.name");
    }
    return std::string(translate("app.name"));
}

void report_opening_failure(const App& app, const std::string& error) {
    auto facilities = app.facilities();
    if (facilities && facilities->show_startup_error) {
        facilities->show_startup_error(error);
    } else {
        std::cerr << "failed to open main window: " << error << std::endl;
    }
}

// Lets a subsystem hook replace the whole construction; its status is passed on as it is, with no
// second attempt by build_main_window.
Status build_main_window_through_subsystems(const AppHandle& app) {
    auto facilities = app->facilities();
    if (facilities && facilities->subsystems && facilities->subsystems->build_main_window) {
        return facilities->subsystems->build_main_window(app);
    }
    return build_main_window(app);
}

// Brings a parked page back at its saved route; other pages are left as they are.
Status restore_parked_page(App& app) {
    auto address = app.shell().window_address(kMainWindowLabel);
    if (!address) return {};
    auto parts = split_page_address(*address);
    if (!parts || parts->path != kStandbyPagePath) return {};
    std::optional<std::string> route;
    // Taken only once the window is known to show the standby page, so opening a window that is
    // not parked leaves the saved route where it is.
    if (auto standby = app.state<MainWindowStandbyState>()) route = standby->take_saved_route();
    std::string page = "/index.html";
    // The route becomes the fragment: a saved "/a" loads "/index.html#/a", and without a route the
    // plain index page is loaded.
    if (route) page += "#" + *route;
    return app.shell().load_window_page(kMainWindowLabel, page);
}

// Un-minimises, shows and focuses "main"; only a failure to show ends the opening.
Status bring_main_window_forward(App& app) {
    auto& shell = app.shell();
    if (auto done = shell.unminimize_window(kMainWindowLabel); !done) {
        report_error_line(app, "failed to unminimize main window: " + done.error());
    }
    if (auto shown = shell.set_window_visible(kMainWindowLabel, true); !shown) return shown;
    if (auto focused = shell.focus_window(kMainWindowLabel); !focused) {
        report_error_line(app, "failed to focus main window: " + focused.error());
    }
    return {};
}

}  // namespace

WindowSizeBounds window_size_bounds(bool unrestricted) {
    if (unrestricted) return {{1, 1}, {kUnrestrictedMax, kUnrestrictedMax}};
    return {{kBoundedMinWidth, kBoundedMinHeight}, {kBoundedMax, kBoundedMax}};
}

// Both ends are inclusive: bounded, 960 x 600 passes and 959 x 600 does not.
bool within_bounds(WindowSize size, bool unrestricted) {
    auto bounds = window_size_bounds(unrestricted);
    return size.width >= bounds.smallest.width && size.width <= bounds.largest.width &&
           size.height >= bounds.smallest.height && size.height <= bounds.largest.height;
}

WindowSize minimum_main_window_size(bool unrestricted) { return window_size_bounds(unrestricted).smallest; }

Result<WindowSize> read_window_size(const json& value) {
    json_read::RecordReader record(value, "WindowSize", {"width", "height"});
    auto width = record.required<std::uint32_t>("width");
    auto height = record.required<std::uint32_t>("height");
    // Checked once after both reads and before either number is used, so a size is never built
    // from a partly read record.
    if (record.failed()) return fail(record.error());
    return WindowSize{width, height};
}

nlohmann::ordered_json window_size_json(WindowSize size) {
    return nlohmann::ordered_json{{"width", size.width}, {"height", size.height}};
}

WindowSize maximum_main_window_size(const std::optional<shell::MonitorArea>& monitor) {
    if (!monitor) return {kBoundedMax, kBoundedMax};
    // A zero, negative or NaN scale counts as 1, which keeps the division below meaningful.
    const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
    auto side = [&](std::uint32_t physical, std::uint32_t smallest) {
        double logical = std::floor(physical / scale);
        // 2560 x 1440 at scale 1.5 gives 1706 x 960. 1280 x 720 at 1.5 would give 853 x 480 and is
        // raised to 960 x 600, so the maximum never falls below the bounded minimum.
        return std::clamp(clamp_u32(logical), smallest, kBoundedMax);
    };
    return {side(monitor->width, kBoundedMinWidth), side(monitor->height, kBoundedMinHeight)};
}

std::optional<WindowSize> stored_window_size(const json& document) {
    const json* stored = ui_member(document, "mainWindowSize");
    if (!stored) return std::nullopt;
    auto size = read_window_size(*stored);
    if (!size) return std::nullopt;
    // A size outside the bounds is dropped, not clamped: a stored 1920 x 500 gives none while the
    // bounds apply, and the caller falls back to its default.
    if (!within_bounds(*size, unrestricted_window_size(document))) return std::nullopt;
    return *size;
}

std::optional<WindowSize> load_startup_window_size(const PreferencesStore& store,
                                                   const std::function<void(const std::string&)>& error_line) {
    auto document = store.load_preferences();
    if (!document) {
        const std::string line = "failed to load startup window size: " + document.error();
        if (error_line) {
            error_line(line);
        } else {
            kMainWindowLog.line(line);
        }
        return std::nullopt;
    }
    // A successful load without a document is an ordinary case and gives none without an error
    // line.
    if (!document->has_value()) return std::nullopt;
    return stored_window_size(**document);
}

// Keeps a load error apart from false because callers differ: build_main_window treats it as
// false, while set_main_window_size stops with it.
Result<bool> load_unrestricted_window_flag(const PreferencesStore& store) {
    auto document = store.load_preferences();
    if (!document) return std::move(document).take_error();
    if (!document->has_value()) return false;
    return unrestricted_window_size(**document);
}

Result<MainWindowGeometry> main_window_geometry(shell::Shell& shell) {
    if (!window_exists(shell, kMainWindowLabel)) return fail(kMainWindowUnavailable);
    auto scale = shell.window_scale_factor(kMainWindowLabel);
    if (!scale) return std::move(scale).take_error();
    auto inner = shell.window_inner_size(kMainWindowLabel);
    if (!inner) return std::move(inner).take_error();
    const double factor = *scale > 0 ? *scale : 1.0;
    // Rounds to the nearest logical pixel, where the maximum rounds down: an inner width of 1441
    // at scale 1.5 is 960.67 and reads as 961.
    WindowSize current{clamp_u32(std::round(inner->width / factor)), clamp_u32(std::round(inner->height / factor))};
    auto monitor = shell.window_monitor(kMainWindowLabel);
    if (!monitor) return std::move(monitor).take_error();
    // A window that is on no monitor is not an error; the maximum is then 16384 x 16384.
    return MainWindowGeometry{current, maximum_main_window_size(*monitor)};
}

nlohmann::ordered_json main_window_geometry_json(const MainWindowGeometry& geometry) {
    return nlohmann::ordered_json{{"current", window_size_json(geometry.current)},
                                  {"maximum", window_size_json(geometry.maximum)}};
}

MainWindowPlan plan_main_window(std::optional<WindowSize> stored, bool unrestricted,
                                const std::optional<shell::MonitorArea>& primary,
                                const std::function<std::optional<bool>()>& saved_maximized) {
    MainWindowPlan plan;
    plan.size = stored.value_or(kDefaultMainWindowSize);
    // Width and height are limited separately, so the proportions may change: the default 1440 x
    // 960 on a 1280 x 720 monitor at scale 1 becomes 1280 x 720. With the switch on, the monitor
    // is ignored.
    if (!unrestricted) {
        auto limit = maximum_main_window_size(primary);
        plan.size.width = std::min(plan.size.width, limit.width);
        plan.size.height = std::min(plan.size.height, limit.height);
    }
    plan.minimum = minimum_main_window_size(unrestricted);
    // The order of the tests matters: a stored size wins over the saved state without consulting
    // it, and an empty callback is never called. An unknown state counts as not maximised.
    plan.maximized = !stored && saved_maximized && saved_maximized().value_or(false);
    return plan;
}

Status build_main_window(const AppHandle& app) {
    auto facilities = app->facilities();
    const auto& store = main_window_preferences(*app);
    // Reads the preferences first for the size and then again for the switch. An error is reported
    // by this first read; the flag's own error just counts as false below, so the window still
    // opens, bounded.
    auto stored = load_startup_window_size(store, [&](const std::string& line) { report_error_line(*app, line); });
    auto unrestricted = load_unrestricted_window_flag(store);
    auto primary = app->shell().primary_monitor();
    if (!primary) return std::move(primary).take_error();
    auto window_state = facilities ? facilities->window_state : nullptr;
    // The lambda captures locals by reference, which holds because plan_main_window calls it
    // before returning and does not keep it.
    auto plan = plan_main_window(stored, unrestricted && *unrestricted, *primary, [&]() -> std::optional<bool> {
        if (!window_state) return std::nullopt;
        return window_state->maximized(kMainWindowLabel);
    });

    shell::WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.page = "index.html";
    spec.title = translated_app_name(*app);
    spec.width = static_cast<int>(plan.size.width);
    spec.height = static_cast<int>(plan.size.height);
    spec.min_width = static_cast<int>(plan.minimum.width);
    spec.min_height = static_cast<int>(plan.minimum.height);
    spec.maximized = plan.maximized;
    // The page draws its own title bar, with the drag region and the window buttons.
    spec.decorated = false;
    return app->shell().open_window(spec);
}

void open_main_window(const AppHandle& app) {
    auto& shell = app->shell();
    Status opened;
    // An existing window is reused, and its page is reloaded only if it was parked. The size plan
    // therefore applies to newly created windows alone.
    if (window_exists(shell, kMainWindowLabel)) {
        opened = restore_parked_page(*app);
    } else {
        opened = build_main_window_through_subsystems(app);
    }
    // Skipped after a failure, so the first error is the one reported.
    if (opened) opened = bring_main_window_forward(*app);
    if (!opened) report_opening_failure(*app, opened.error());
    // Reached after success and failure alike; clearing it on the success path only would leave
    // the flag set after a failed opening.
    if (auto standby = app->state<MainWindowStandbyState>()) standby->opening = false;
}

Status apply_main_window_min_size(shell::Shell& shell, bool unrestricted) {
    if (!window_exists(shell, kMainWindowLabel)) return {};
    auto minimum = minimum_main_window_size(unrestricted);
    // The new minimum is set before anything is measured, so it stays in force even if a later
    // step fails.
    if (auto set = shell.set_window_min_size(kMainWindowLabel, minimum.width, minimum.height); !set) return set;
    // Without bounds there is nothing to grow: lowering the minimum to 1 x 1 cannot make the
    // current size too small.
    if (unrestricted) return {};
    auto scale = shell.window_scale_factor(kMainWindowLabel);
    if (!scale) return std::move(scale).take_error();
    auto inner = shell.window_inner_size(kMainWindowLabel);
    if (!inner) return std::move(inner).take_error();
    auto monitor = shell.window_monitor(kMainWindowLabel);
    if (!monitor) return std::move(monitor).take_error();
    std::optional<PhysicalSize> work_area;
    // Without a monitor the work area stays empty and the fit is computed from the window's size
    // and scale alone.
    if (*monitor) work_area = PhysicalSize{(*monitor)->width, (*monitor)->height};
    auto target = restricted_main_window_fit(PhysicalSize{inner->width, inner->height}, *scale, work_area);
    // No target means the size can stay; the window is then not recentred either.
    if (!target) return {};
    if (auto resized = shell.set_window_size(kMainWindowLabel, clamp_u32(std::round(target->width)),
                                             clamp_u32(std::round(target->height)));
        !resized) {
        return resized;
    }
    return shell.center_window(kMainWindowLabel);
}

// The checks come before the first change, so a rejected size leaves the window untouched. The
// changes are not undone, however: if one fails, those before it remain.
Status set_main_window_size(shell::Shell& shell, const PreferencesStore& store, WindowSize size) {
    auto geometry = main_window_geometry(shell);
    if (!geometry) return std::move(geometry).take_error();
    auto unrestricted = load_unrestricted_window_flag(store);
    if (!unrestricted) return std::move(unrestricted).take_error();
    // The monitor limit is stricter than the fixed bounds: on a 1920 x 1080 work area at scale 1,
    // a width of 1921 is within the bounds but still refused.
    const bool too_large =
        !*unrestricted && (size.width > geometry->maximum.width || size.height > geometry->maximum.height);
    if (!within_bounds(size, *unrestricted) || too_large) return fail(kWindowSizeOutOfRange);
    // Asked again because the window may have gone since its geometry was read, and
    // apply_main_window_min_size would report success without a window.
    if (!window_exists(shell, kMainWindowLabel)) return fail(kMainWindowUnavailable);
    // Comes before the resize so that an unrestricted size such as 500 x 400 does not meet an
    // older 960 x 600 minimum.
    if (auto applied = apply_main_window_min_size(shell, *unrestricted); !applied) return applied;
    // Full screen and maximised are left first, so that the requested size applies to an ordinary
    // window.
    if (auto done = shell.set_window_fullscreen(kMainWindowLabel, false); !done) return done;
    if (auto done = shell.set_window_maximized(kMainWindowLabel, false); !done) return done;
    if (auto done = shell.set_window_size(kMainWindowLabel, size.width, size.height); !done) return done;
    return shell.center_window(kMainWindowLabel);
}

// Answers a reference, not a copy, so the store named at start-up must outlive its users.
const PreferencesStore& main_window_preferences(const App& app) {
    auto facilities = app.facilities();
    if (facilities && facilities->preferences) return *facilities->preferences;
    return system_preferences_store();
}

}  // namespace quorvel::app
