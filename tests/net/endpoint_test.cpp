// Base URL overrides and log redaction of keys.
#include "net/endpoint.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <util/base.h>

#include <clocale>
#include <string>
#include <vector>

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
          "http://127.255.3.4", "http://[::1]:9000", "http://[::1]",
          // libcurl connects to 127.0.0.1 for these: they are loopback.
          "http://127.1", "http://0x7f.0.0.1", "http://%31%32%37.0.0.1"}) {
        EXPECT_TRUE(isAcceptableBaseUrl(url)) << url;
    }
}

TEST(EndpointTest, refuses_clear_text_to_the_network_and_garbage) {
    for (const char* url : {"http://api.openai.com",
                            "http://10.0.0.5:8080",
                            "http://192.168.1.5",
                            "http://128.0.0.1",
                            "http://localhost.evil.com",
                            "http://127.0.0.1.evil.com",
                            "http://127.0.0.1@evil.com",
                            "https://user:pw@api.openai.com",
                            "http://[::2]",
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

TEST_F(ResolveBaseUrlTest, acceptable_override_wins_in_libcurls_form) {
    setenv(kVar, "http://127.0.0.1:8123/", 1);
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kOpenAi), "http://127.0.0.1:8123");
    setenv(kVar, "https://stt.example.net", 1);
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kOpenAi), "https://stt.example.net");
    setenv(kVar, "HTTP://127.1:08123", 1);
    EXPECT_EQ(resolveBaseUrl(kVar, endpoints::kOpenAi), "http://127.0.0.1:8123");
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

// Expected outcome of judging a server URL: the URL libcurl will use, or the refusal reason's
// first words.
struct ServerCase {
    const char* input;
    const char* expected;
    bool privateNetwork = false;
};

void expectServerVerdicts(const std::vector<ServerCase>& cases) {
    for (const ServerCase& c : cases) {
        const BaseUrlVerdict verdict = judgeServerUrl(c.input);
        if (verdict.accepted) {
            EXPECT_EQ(verdict.accepted->url, c.expected) << c.input;
            EXPECT_EQ(verdict.accepted->privateNetwork, c.privateNetwork) << c.input;
        } else {
            EXPECT_EQ(verdict.refusal.rfind(c.expected, 0), 0u)
                << c.input << " refused: " << verdict.refusal;
        }
    }
}

constexpr const char* kPlainHttp = "plain http:// goes only to this computer or a private";
constexpr const char* kUserInfo = "a user name or password";

TEST(ServerUrlTest, plain_http_reaches_only_loopback_and_private_networks) {
    expectServerVerdicts({
        {"http://127.0.0.1:8000/openai/", "http://127.0.0.1:8000/openai"},
        {"http://10.1.2.3", "http://10.1.2.3", true},
        {"http://172.16.0.1", "http://172.16.0.1", true},
        {"http://192.168.1.20:8000", "http://192.168.1.20:8000", true},
        {"http://169.254.7.7", "http://169.254.7.7", true},
        {"http://Speech-Box.LOCAL:8000", "http://Speech-Box.LOCAL:8000", true},
        {"http://172.15.0.1", kPlainHttp},
        {"http://172.32.0.1", kPlainHttp},
        {"http://203.0.113.5:8000", kPlainHttp},
        {"http://speech.local.example.com", kPlainHttp},
        {"http://192.168.1.20.", kPlainHttp},  // a name to look up, not the address
        {"https://203.0.113.5:8443/prefix", "https://203.0.113.5:8443/prefix"},
        {"ftp://10.0.0.1", "it must start with http:// or https://"},
        {"10.0.0.1:8000", "it is not a valid"},
        {"https://host:0", "it is not a valid"},
        {"https://h/x?api_key=1", "a query"},
    });
}

TEST(ServerUrlTest, odd_forms_are_judged_as_libcurl_parses_them) {
    expectServerVerdicts({
        // User info would go out as Basic credentials and into logs.
        {"http://user:pw@192.168.1.5", kUserInfo},
        {"http://@10.0.0.1", kUserInfo},
        {"http://10.0.0.1%2f@203.0.113.5", kUserInfo},
        // IPv6 literals, in any spelling; IPv4-mapped ones by their IPv4 address.
        {"http://[0:0:0:0:0:0:0:1]:8000", "http://[::1]:8000"},
        {"http://[fd12:3456::1]:8000/v", "http://[fd12:3456::1]:8000/v", true},
        {"http://[::ffff:192.168.1.5]", "http://[::ffff:192.168.1.5]", true},
        {"http://[::ffff:203.0.113.5]", kPlainHttp},
        {"http://[fe80::1%25eth0]", kPlainHttp},
        // Percent-encoded and numeric hosts are decoded before they are judged.
        {"http://%31%30.0.0.1:8000", "http://10.0.0.1:8000", true},
        {"http://speech%2elocal", "http://speech.local", true},
        {"http://203.0.113.5%2f.local", "it is not a valid"},
        {"http://3232235777", "http://192.168.1.1", true},
        {"http://0x7f.1:81", "http://127.0.0.1:81"},
        // Punycode is the name itself.
        {"http://xn--bcher-kva.local", "http://xn--bcher-kva.local", true},
    });
}

// International names are converted as the transfer converts them, which follows the
// process's character set: with no UTF-8 locale there is no ASCII form to look up.
TEST(ServerUrlTest, international_names_are_judged_by_their_ascii_form) {
    expectServerVerdicts({{"https://bücher.example", "its host name has no ASCII form"}});

    const std::string previous = setlocale(LC_CTYPE, nullptr);
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    expectServerVerdicts({
        {"https://bücher.example/v1", "https://xn--bcher-kva.example/v1"},
        {"http://bücher.local", "http://xn--bcher-kva.local", true},
        // Full-width letters and ideographic full stops map onto plain ones.
        {"http://ｌｏｃａｌｈｏｓｔ:8000", "http://localhost:8000"},
        {"http://192。168。1。1", "http://192.168.1.1", true},
        {"http://stt.ｅｘａｍｐｌｅ.com", kPlainHttp},
    });
    setlocale(LC_CTYPE, previous.c_str());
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
