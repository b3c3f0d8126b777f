// Base URL overrides and log redaction of keys.
#include "net/endpoint.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <util/base.h>

#include "net/http_client.h"
#include "net_test_support.h"

namespace obs_sayline {
namespace {

using test::HostLogCapture;

TEST(EndpointTest, accepts_https_and_loopback_http) {
    for (const char* url :
         {"https://api.openai.com", "https://api.openai.com/", "https://gw.example.org:8443",
          "HTTPS://Speech.GoogleApis.com", "https://10.0.0.5", "https://[2001:db8::1]:443",
          "http://localhost", "http://LOCALHOST:8080/", "http://127.0.0.1:5000",
          "http://127.255.3.4", "http://[::1]:9000", "http://[::1]"}) {
        EXPECT_TRUE(isAcceptableBaseUrl(url)) << url;
    }
}

TEST(EndpointTest, refuses_clear_text_to_the_network_and_garbage) {
    for (const char* url : {"http://api.openai.com",
                            "http://10.0.0.5:8080",
                            "http://128.0.0.1",
                            "http://localhost.evil.com",
                            "http://127.0.0.1.evil.com",
                            "http://127.0.0.1@evil.com",
                            "https://user:pw@api.openai.com",
                            "http://[::2]",
                            "http://127.1",
                            "http://127.0.0.256",
                            "ftp://127.0.0.1",
                            "127.0.0.1:8080",
                            "localhost",
                            "",
                            "https://",
                            "https://:443",
                            "https://host:0",
                            "https://host:65536",
                            "https://host:80a",
                            "https://host/v1",
                            "https://host?key=1",
                            "https://ho st",
                            "https://host#frag",
                            " https://host",
                            "http://[::1",
                            "file:///etc/passwd"}) {
        EXPECT_FALSE(isAcceptableBaseUrl(url)) << url;
    }
}

class ResolveBaseUrlTest : public ::testing::Test {
protected:
    static constexpr const char* kVar = "SAYLINE_TEST_BASE_URL";
    void SetUp() override {
        HostLogCapture::instance().clear();
        unsetenv(kVar);
    }
    void TearDown() override { unsetenv(kVar); }
};

TEST_F(ResolveBaseUrlTest, unset_or_empty_keeps_the_default_quietly) {
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kDeepgram), "https://api.deepgram.com");
    setenv(kVar, "", 1);
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kDeepgram), "https://api.deepgram.com");
    EXPECT_TRUE(test::moduleLinesStartingWith("[HTTP] ").empty());
}

TEST_F(ResolveBaseUrlTest, acceptable_override_wins_without_trailing_slash) {
    setenv(kVar, "http://127.0.0.1:8123/", 1);
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kOpenAi), "http://127.0.0.1:8123");
    setenv(kVar, "https://stt.example.net", 1);
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kOpenAi), "https://stt.example.net");
}

TEST_F(ResolveBaseUrlTest, refused_override_warns_and_keeps_the_default) {
    setenv(kVar, "http://user:secret@stt.example.net", 1);
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kOpenAi), "https://api.openai.com");
    auto lines = HostLogCapture::instance().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_WARNING);
    EXPECT_NE(lines[0].text.find("[obs-sayline] [HTTP] Ignoring SAYLINE_TEST_BASE_URL"),
              std::string::npos);
    EXPECT_EQ(lines[0].text.find("secret"), std::string::npos);
}

TEST(RedactUrlTest, replaces_every_key_value) {
    EXPECT_EQ(redactUrlForLog("https://h/v1/x?key=AIzaSECRET"), "https://h/v1/x?key=REDACTED");
    EXPECT_EQ(redactUrlForLog("https://h/x?a=1&key=S1&b=2&key=S2#f"),
              "https://h/x?a=1&key=REDACTED&b=2&key=REDACTED#f");
    EXPECT_EQ(redactUrlForLog("https://h/x?k%65y=S"), "https://h/x?k%65y=REDACTED");
    EXPECT_EQ(redactUrlForLog("https://h/x?key="), "https://h/x?key=REDACTED");
    // Only the parameter named exactly "key".
    EXPECT_EQ(redactUrlForLog("https://h/x?apikey=a&keys=b&key"),
              "https://h/x?apikey=a&keys=b&key");
    EXPECT_EQ(redactUrlForLog("https://h/key=x"), "https://h/key=x");
}

TEST(RedactUrlTest, no_host_log_line_carries_a_key) {
    HostLogCapture::instance().clear();
    const std::string secret = "AIzaSyTOPSECRET-123";
    test::LoopbackServer server;
    server.on("GET", "/redirect", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("/final?key=" + secret), 302);
    });
    server.onAny([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    ASSERT_TRUE(server.start());

    HttpClient client;
    HttpRequest r;
    r.url = server.url("/v1/models:translate");
    r.queryParams = {{"key", secret}, {"q", "hi"}};
    r.requestId = "rid";
    r.tag = "gemini-translate";
    r.retryPolicy = test::fastPolicy(1);
    ASSERT_TRUE(client.execute(r).isSuccess());
    EXPECT_TRUE(HostLogCapture::instance().contains("[obs-sayline] [HTTP] GET " +
                                                    server.url("/v1/models:translate") +
                                                    "?key=REDACTED&q=hi [rid] attempt=2"));

    r.url = server.url("/redirect");
    ASSERT_TRUE(client.execute(r).isSuccess());

    // Transport errors, with the key in the URL, on a closed port.
    r.url = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/x";
    auto failed = client.execute(r);
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().message.find(secret), std::string::npos);

    EXPECT_EQ(HostLogCapture::instance().joined().find(secret), std::string::npos)
        << HostLogCapture::instance().joined();
    EXPECT_FALSE(test::moduleLinesStartingWith("[HTTP] CURL error").empty());
}

}  // namespace
}  // namespace obs_sayline
