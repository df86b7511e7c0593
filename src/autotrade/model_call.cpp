#include "autotrade/auto_trade_module.hpp"

namespace autotrade {

ModelCall default_model_call(const dashscope::ClientOptions& options) {
    dashscope::Generation generation(options);
    return [generation](const std::string& model, const Json& messages, const std::string& result_format) {
        return generation.call(model, messages, result_format);
    };
}

}  // namespace autotrade
