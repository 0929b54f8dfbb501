#pragma once
// The certificate service's questions, answered from an X.509 certificate
// with OpenSSL. Every answer is optional: a certificate may lack the field.

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/value.h"

namespace valdrin {

using X509Certificate = std::shared_ptr<X509>;

// A certificate from its DER encoding; null when the bytes are not one
// certificate or have bytes left over.
X509Certificate certificateFromDER(const vorne::Data& der);

// Field identifiers of the certificate-values query. The value of a name
// field is its list of components, each a dictionary {"label": the attribute
// type's dotted OID, "value": the attribute's text}, in the order the
// certificate stores them.
inline constexpr const char* kX509V1SubjectName = "x509.v1.subject-name";
inline constexpr const char* kX509V1IssuerName = "x509.v1.issuer-name";
// The key of the field's value in each property dictionary of the answer.
inline constexpr const char* kCertificatePropertyValue = "value";
inline constexpr const char* kCertificatePropertyLabel = "label";

// OID -> {"label": OID, "value": ...} for each known field asked for; unknown
// fields are left out. None (with an error text) for a null certificate.
std::optional<vorne::Value> copyCertificateValues(const X509Certificate& cert, const std::vector<std::string>& oids,
                                                  std::string& errorText);
// The first common name of the subject. The status is 0 unless the certificate
// is null; a subject without common name answers 0 and none.
std::int32_t copyCommonName(const X509Certificate& cert, std::optional<std::string>& commonName);
// A short text naming the subject: its common name, else its organisation or
// unit, else the whole subject.
std::optional<std::string> copySubjectSummary(const X509Certificate& cert);
// The serial number's content octets as the certificate encodes them.
std::optional<vorne::Data> copySerialNumber(const X509Certificate& cert);
// The DER encoding of the issuer's name.
std::optional<vorne::Data> copyIssuerName(const X509Certificate& cert);
// The subject in RFC 2253 form.
std::optional<std::string> copyLongDescription(const X509Certificate& cert);
std::optional<vorne::Data> copyDERData(const X509Certificate& cert);
// "<X509Certificate subject=...>" for log lines.
std::string describeCertificateObject(const X509Certificate& cert);

}  // namespace valdrin
