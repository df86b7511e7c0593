/*
 * Builds the function that sends the engine's prompts. A call copies the client options and
 * fetches the cancel flag afresh, so a request belongs to the run current when it is made.
 */
#include "autotrade/auto_trade_module.hpp"

namespace autotrade {

ModelCall default_model_call(const dashscope::ClientOptions& options,
                             std::function<std::shared_ptr<const std::atomic<bool>>()> cancel) {
    return [options, cancel = std::move(cancel)](const std::string& model, const Json& messages,
                                                 const std::string& result_format) {
        dashscope::ClientOptions o = options;
        o.cancel = cancel();
        return dashscope::Generation(o).call(model, messages, result_format);
    };
}

}  // namespace autotrade
