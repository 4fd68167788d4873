#pragma once
// The local map style the real-window tests give the map: a background, one
// inline polygon and a boundary line filtered by worldview (which the map's
// style patches rewrite), with glyphs from the same server, served
// cross-origin like the map service.

#include <string>

#include <nlohmann/json.hpp>

#include "fakes/https_server.hpp"

namespace quorvel::test {

inline nlohmann::json fixture_map_style(const std::string& origin) {
    nlohmann::json square = {
        {"type", "Feature"},
        {"properties", nlohmann::json::object()},
        {"geometry", {{"type", "Polygon"}, {"coordinates", {{{100, 30}, {110, 30}, {110, 40}, {100, 40}, {100, 30}}}}}}};
    return {{"version", 8},
            {"name", "local-fixture"},
            {"glyphs", origin + "/glyphs/{fontstack}/{range}.pbf"},
            {"sources", {{"land", {{"type", "geojson"}, {"data", {{"type", "FeatureCollection"}, {"features", {square}}}}}}}},
            {"layers",
             {{{"id", "land"}, {"type", "background"}, {"paint", {{"background-color", "#111111"}}}},
              {{"id", "country-fill"}, {"type", "fill"}, {"source", "land"}, {"paint", {{"fill-color", "#333333"}}}},
              {{"id", "admin-0-boundary"},
               {"type", "line"},
               {"source", "land"},
               {"filter", {"match", {"get", "worldview"}, {"all", "US"}, true, false}},
               {"paint", {{"line-color", "#999999"}}}}}}};
}

class FixtureStyleServer {
public:
    FixtureStyleServer() : server_(FakeHttpServer::Options{.tls = false}) {
        const FakeHeaders cors = {{"Access-Control-Allow-Origin", "*"}};
        FakeResponse style{.headers = cors, .body = fixture_map_style(server_.origin()).dump()};
        style.headers.emplace_back("Content-Type", "application/json");
        server_.route("/style.json", style);
        server_.route_prefix("/glyphs/", [cors](const FakeRequest&) {
            FakeResponse glyphs{.headers = cors};
            glyphs.headers.emplace_back("Content-Type", "application/x-protobuf");
            return glyphs;
        });
    }
    std::string origin() const { return server_.origin(); }
    std::string style_url() const { return server_.url("/style.json"); }
    std::size_t style_requests() const { return server_.request_count("/style.json"); }

private:
    FakeHttpServer server_;
};

}  // namespace quorvel::test
