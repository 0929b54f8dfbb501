/*
 * Holds five facts about a file's origin behind a read-only interface. The constructor fills them
 * once and there are no setters, so a reader sees the same values for as long as the object lives.
 */
#pragma once
// Where a file came from, as the operating system's provenance record tells.

#include <string>

#include "platform/values/file_url.h"

namespace valdrin {

class VDProvenanceInfoProtocol {
 public:
  virtual ~VDProvenanceInfoProtocol() = default;
  // The getters return references into the object. Whoever needs a value for longer than the
  // object lives must copy it.
  virtual const vorne::FileURL& url() const = 0;
  virtual const std::string& bundleID() const = 0;
  virtual const std::string& teamID() const = 0;
  virtual const std::string& signingID() const = 0;
  virtual const std::string& cdhash() const = 0;
};

struct VDProvenanceInfo : VDProvenanceInfoProtocol {
  // Arguments come by value and are moved into the fields, so temporaries and moved strings are
  // not copied again.
  VDProvenanceInfo(vorne::FileURL url, std::string bundleID, std::string teamID, std::string signingID,
                   std::string cdhash)
      : url_(std::move(url)),
        bundleID_(std::move(bundleID)),
        teamID_(std::move(teamID)),
        signingID_(std::move(signingID)),
        cdhash_(std::move(cdhash)) {}

  const vorne::FileURL& url() const override { return url_; }
  const std::string& bundleID() const override { return bundleID_; }
  const std::string& teamID() const override { return teamID_; }
  const std::string& signingID() const override { return signingID_; }
  const std::string& cdhash() const override { return cdhash_; }

 private:
  vorne::FileURL url_;
  std::string bundleID_;
  std::string teamID_;
  std::string signingID_;
  std::string cdhash_;
};

}  // namespace valdrin
