/*
 * Wraps single records as one-element lists and gives AnyRemediation access to the fields all
 * record kinds share, by visiting whichever record its variant holds. The getters for follow-ups
 * and tag return references into that record, so these end when the holder is assigned to or
 * destroyed.
 */
#include "dsl/records/remediation_records.h"

namespace valdrin::dsl {

// Defined here because AnyRemediation is still incomplete where the header declares the records.
// The list holds a copy of the record.
RemediationList ProxyRemediation::asRemediations() const { return {AnyRemediation(*this)}; }
RemediationList ServiceRemediation::asRemediations() const { return {AnyRemediation(*this)}; }
RemediationList FileRemediation::asRemediations() const { return {AnyRemediation(*this)}; }
RemediationList ProcessRemediation::asRemediations() const { return {AnyRemediation(*this)}; }
RemediationList LorwynAppExtensionRemediation::asRemediations() const { return {AnyRemediation(*this)}; }

bool AnyRemediation::reportOnly() const {
  return std::visit([](const auto& record) { return record.reportOnly; }, record_);
}

void AnyRemediation::setReportOnly(bool reportOnly) {
  std::visit([reportOnly](auto& record) { record.reportOnly = reportOnly; }, record_);
}

const RemediationList& AnyRemediation::followUpRemediations() const {
  // Without the explicit return type the lambda would return a copy, and the reference handed out
  // would dangle.
  return std::visit([](const auto& record) -> const RemediationList& { return record.followUpRemediations; }, record_);
}

void AnyRemediation::setFollowUpRemediations(RemediationList followUps) {
  // Only the held alternative is visited, so the list is moved from once.
  std::visit([&followUps](auto& record) { record.followUpRemediations = std::move(followUps); }, record_);
}

const std::optional<std::string>& AnyRemediation::tag() const {
  return std::visit([](const auto& record) -> const std::optional<std::string>& { return record.tag; }, record_);
}

}  // namespace valdrin::dsl
