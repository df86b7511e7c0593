// The model-service requests arrive with the assistant's model client; until
// then a request asks nothing and says nothing.
#include "assistant/assistant.hpp"

namespace assistant {

void Assistant::analyze_market(std::optional<std::string>) {}

void Assistant::call_ai(const std::string&) {}

}  // namespace assistant
