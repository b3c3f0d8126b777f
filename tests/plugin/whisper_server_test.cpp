// A speech server of one's own, from the source's settings to the request on the wire.

#include <gtest/gtest.h>
#include <obs-data.h>

#include <optional>
#include <string>

#include "live/service_setup.h"
#include "net/endpoint.h"
#include "plugin/source_settings.h"
#include "stt/stt_engine.h"
#include "stt/stt_test_env.h"
#include "support/host_log_capture.h"
#include "support/loopback_server.h"

namespace obs_sayline {
namespace {

using test::HostLogCapture;
using test::ScopedEnv;

constexpr const char* kClearTextWarning =
    "[obs-sayline] [STT] Server URL (whisper_base_url) is plain http:// to another computer: the "
    "API key crosses the network unencrypted";

// One loopback server plays every host: it is the default service (the environment override)
// and, as the proxy, the machines of the "network", which reach it with their URL as target.
class WhisperServerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.on("POST", ".*/v1/audio/transcriptions",
                   [](const httplib::Request&, httplib::Response& res) {
                       test::replyJson(res, 200, R"({"text":"hello"})");
                   });
        ASSERT_TRUE(server_.start());
        defaultServer_.emplace(endpoints::kOpenAiEnv, server_.baseUrl());
        proxy_.emplace("http_proxy", server_.baseUrl());
        HostLogCapture::instance().clear();
    }

    static ServiceChoice choiceFrom(const char* url, const char* model, const char* key) {
        obs_data_t* settings = obs_data_create();
        obs_data_set_string(settings, "stt_engine", "whisper_api");
        obs_data_set_string(settings, "whisper_base_url", url);
        obs_data_set_string(settings, "whisper_model", model);
        obs_data_set_string(settings, "stt_api_key", key);
        ServiceChoice choice = serviceChoice(readSourceSettings(settings, SourceSettings{}));
        obs_data_release(settings);
        return choice;
    }

    static bool recognizes(const PreparedEngine& prepared) {
        return prepared.engine && prepared.engine->recognize(test::silentChunk(1600)).isSuccess();
    }

    test::LoopbackServer server_;
    ScopedEnv noEnvKey_{"OPENAI_API_KEY", std::nullopt};
    ScopedEnv noProxyList_{"no_proxy", std::nullopt};
    ScopedEnv noProxyListUpper_{"NO_PROXY", std::nullopt};
    std::optional<ScopedEnv> defaultServer_;
    std::optional<ScopedEnv> proxy_;
};

TEST_F(WhisperServerSettingsTest, lan_server_gets_model_and_key_with_one_clear_text_warning) {
    auto lan =
        prepareSttEngine(choiceFrom(" http://192.168.1.20:8000/openai/ ", "large-v3", "sk-lan"));
    ASSERT_TRUE(recognizes(lan));
    const auto got = server_.lastRequest();
    EXPECT_EQ(got.target, "http://192.168.1.20:8000/openai/v1/audio/transcriptions");
    EXPECT_EQ(got.header("Authorization"), "Bearer sk-lan");
    ASSERT_FALSE(got.parts.empty());
    EXPECT_EQ(got.parts[0].content, "large-v3");
    EXPECT_EQ(HostLogCapture::instance().count(kClearTextWarning), 1u);

    // On this machine, or without a key, nothing crosses the network in clear text.
    ASSERT_TRUE(recognizes(prepareSttEngine(choiceFrom(server_.baseUrl().c_str(), "", "sk-lan"))));
    ASSERT_TRUE(recognizes(prepareSttEngine(choiceFrom("http://10.0.0.7", "", ""))));
    EXPECT_FALSE(server_.lastRequest().hasHeader("Authorization"));
    EXPECT_EQ(server_.lastRequest().parts[0].content, "whisper-1");
    EXPECT_EQ(HostLogCapture::instance().count(kClearTextWarning), 1u);
}

TEST_F(WhisperServerSettingsTest, refused_server_url_is_named_never_quoted_and_the_default_kept) {
    for (const char* url : {"http://203.0.113.5:8000", "http://user:secret@192.168.1.20"}) {
        auto prepared = prepareSttEngine(choiceFrom(url, "", "sk-key"));
        EXPECT_FALSE(prepared.serverRefusal.empty()) << url;
        ASSERT_TRUE(recognizes(prepared)) << url;
        // The default service (through the proxy, as every plain http request here).
        EXPECT_EQ(server_.lastRequest().target, server_.url("/v1/audio/transcriptions")) << url;
    }
    EXPECT_TRUE(HostLogCapture::instance().contains(
        "[obs-sayline] [STT] Ignoring Server URL (whisper_base_url): plain http:// goes only to "
        "this computer or a private network (10.x, 172.16-31.x, 192.168.x, 169.254.x, fc00::/7, "
        ".local names); use https://; using the default server"));
    EXPECT_EQ(server_.requestCount(), 2u);
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.target.find("203.0.113.5"), std::string::npos);
        EXPECT_EQ(request.target.find("192.168.1.20"), std::string::npos);
    }
    const std::string log = HostLogCapture::instance().joined();
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("203.0.113.5"), std::string::npos);
}

}  // namespace
}  // namespace obs_sayline
