#pragma once
// A private working folder for tests of the configuration file: the current
// directory, the secret key file and the clock are the test's own while it runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.hpp"
#include "base/defaults.hpp"
#include "services/config.hpp"
#include "services/secrets.hpp"
#include "support/host.hpp"

namespace testsupport {

namespace fs = std::filesystem;

// The file's text with each protected secret, checked to decrypt to its
// plain value, shown as "<protected>".
inline std::string masked(const std::string& text, const std::map<std::string, std::string>& plains) {
    auto doc = nlohmann::ordered_json::parse(text);
    std::string out = text;
    for (const auto& [key, plain] : plains) {
        std::string stored = doc.at(key).get<std::string>();
        EXPECT_TRUE(services::is_protected(stored)) << key;
        EXPECT_EQ(services::unprotect_secret(stored), plain) << key;
        std::string quoted = "\"" + stored + "\"";
        std::size_t at = out.find(quoted);
        EXPECT_NE(at, std::string::npos) << key;
        if (at != std::string::npos) out.replace(at, quoted.size(), "\"<protected>\"");
    }
    return out;
}

// The live configuration's built-in defaults, in their order.
inline nlohmann::ordered_json built_in_config() {
    auto shipped = base::load_data_file("defaults.json");
    return nlohmann::ordered_json{{"mt5_account", 12345678},
                                  {"mt5_password", shipped.at("mt5_password")},
                                  {"mt5_server", "MetaQuotes-Demo"},
                                  {"dashscope_api_key", shipped.at("dashscope_api_key")},
                                  {"default_symbol", "XAUUSD"},
                                  {"default_volume", 0.1},
                                  {"default_sl", 200},
                                  {"default_tp", 400},
                                  {"default_MaxDD", 0.1},
                                  {"default_DailyDD", 0.05},
                                  {"default_DailyProfitTarget", 1.0},
                                  {"default_autoCloseOnProfit", true},
                                  {"default_autoCloseAll", true},
                                  {"historical_max_drawdown", 0.0},
                                  {"historical_peak_equity", 0.0},
                                  {"last_save_time", "2026-05-04 15:30:25"}};
}

// A fresh working folder (made the current directory) and key file, the fake
// clock at 2026-05-04 09:30:00 Asia/Shanghai time, the live configuration at
// its built-in defaults; all put back when it goes.
class ConfigFolder {
public:
    ConfigFolder() {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        old_cwd_ = fs::current_path();
        char tmpl[] = "/tmp/velmarin-config-XXXXXX";
        root = ::mkdtemp(tmpl);
        work = root / "work";
        fs::create_directory(work);
        fs::current_path(work);
        key_file = root / "keys" / "velmarin" / "secret.key";
        services::set_secret_key_file(key_file);
        clock = std::make_shared<base::FakeClock>(base::local_time(2026, 5, 4, 9, 30, 0));
        base::set_clock(clock);
        services::DEFAULT_CONFIG.reset_to_defaults();
    }

    ~ConfigFolder() {
        services::DEFAULT_CONFIG.reset_to_defaults();
        base::set_clock(nullptr);
        services::set_secret_key_file({});
        fs::current_path(old_cwd_);
        std::error_code ec;
        fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
        unsetenv("TZ");
        tzset();
    }

    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    fs::path root, work, key_file;
    std::shared_ptr<base::FakeClock> clock;

private:
    fs::path old_cwd_;
};

}  // namespace testsupport
