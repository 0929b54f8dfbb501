/*
 * Describes the daemon's single request to Qrel, with its argument and reply types in order, as
 * one interface built on first use and shared by later callers.
 */
#include "platform/metadatasearch/index_protocol.h"

namespace vorne::metadata {

std::shared_ptr<const qrel::Interface> indexInterface() {
  using qrel::ArgumentType;
  static const auto interface = std::make_shared<const qrel::Interface>(
      "VaskernIndex",
      std::vector<qrel::Method>{
          {kGatherSelector,
           {ArgumentType::string(), ArgumentType::array(), ArgumentType::unsignedInteger()},
           std::vector<ArgumentType>{ArgumentType::signedInteger(), ArgumentType::array()}},
      });
  return interface;
}

}  // namespace vorne::metadata
