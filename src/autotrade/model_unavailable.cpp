// Stand-in while the build has no model-service client.
#include "autotrade/auto_trade_module.hpp"

namespace autotrade {

ModelCall default_model_call(const dashscope::ClientOptions&) {
    return [](const std::string&, const Json&, const std::string&) -> dashscope::Response {
        throw dashscope::Error("模型服务客户端不可用");
    };
}

}  // namespace autotrade
