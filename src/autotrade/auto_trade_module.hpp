#pragma once
// The auto-trading engine. It arrives with its own change; until then the
// window holds none.
class AutoTradeModule {
public:
    virtual ~AutoTradeModule() = default;
};
