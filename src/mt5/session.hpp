#pragma once
// Everything the simulated terminal holds while its link is open.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "mt5/account.hpp"
#include "mt5/market.hpp"
#include "mt5/trading.hpp"

namespace mt5::detail {

struct Session {
    Market market;
    std::vector<Account> accounts;
    Counters counters;
    std::int64_t login = 0;  // the account last logged in to, kept across restarts
    bool authorized = false;
    std::set<std::string, std::less<>> selected;  // symbols shown in Market Watch

    Account* find(std::int64_t account_login) {
        for (Account& a : accounts)
            if (a.login == account_login) return &a;
        return nullptr;
    }
    // The logged-in account, if any.
    Account* account() { return authorized ? find(login) : nullptr; }
};

}  // namespace mt5::detail
