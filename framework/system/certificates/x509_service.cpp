/*
 * Parses a certificate from DER with OpenSSL and answers single questions about it: names, serial
 * number, summary texts and the encoding itself. certificateFromDER() gives the shared handle that
 * the other functions take, and each of them checks it for null first. Local helpers do the name
 * work: firstEntryText() picks one attribute, nameComponents() lists them all and nameText()
 * prints the whole name. Buffers that OpenSSL allocates are copied and freed before return, while
 * names and the serial number stay owned by the certificate.
 */
#include "framework/system/certificates/x509_service.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>

#include <array>

namespace valdrin {
namespace {

constexpr std::int32_t kStatusParameterError = -50;

std::optional<std::string> entryText(X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  // Converts from whatever ASN.1 string type the entry has and allocates the result. A negative
  // length means failure; zero is a valid empty text.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::optional<std::string> firstEntryText(const X509_NAME* name, int nid) {
  // Starting at -1 includes entry 0 in the search. Only the first match counts, even if the name
  // repeats the attribute.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::nullopt;
  return entryText(X509_NAME_get_entry(name, index));
}

std::string objectText(const ASN1_OBJECT* object) {
  std::array<char, 128> buffer{};
  // The last argument asks for dotted digits even when OpenSSL knows a name for the object.
  const int length = OBJ_obj2txt(buffer.data(), static_cast<int>(buffer.size()), object, 1);
  // The returned length is that of the full text and may exceed the buffer, so the string is read
  // up to its terminator instead.
  return length > 0 ? std::string(buffer.data()) : std::string();
}

vorne::Value nameComponents(const X509_NAME* name) {
  vorne::Array components;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    vorne::Dictionary component;
    component[kCertificatePropertyLabel] = objectText(X509_NAME_ENTRY_get_object(entry));
    // A value that cannot be converted becomes empty text, so the component keeps its place in the
    // list.
    component[kCertificatePropertyValue] = entryText(entry).value_or("");
    components.emplace_back(std::move(component));
  }
  return vorne::Value(std::move(components));
}

std::optional<std::string> nameText(const X509_NAME* name, unsigned long flags) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return std::nullopt;
  char* data = nullptr;
  // The data still belongs to the BIO, so it must be copied before the BIO is freed at return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

X509Certificate certificateFromDER(const vorne::Data& der) {
  const unsigned char* cursor = der.data();
  X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (!cert) return nullptr;
  // d2i_X509 moves the cursor past what it parsed. With 901 bytes holding a 900-byte certificate
  // it stops at 900, and the input is refused.
  if (cursor != der.data() + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  // The handle takes ownership here; X509_free runs when the last copy goes.
  return X509Certificate(cert, X509_free);
}

std::optional<vorne::Value> copyCertificateValues(const X509Certificate& cert, const std::vector<std::string>& oids,
                                                  std::string& errorText) {
  if (!cert) {
    errorText = "no certificate";
    return std::nullopt;
  }
  vorne::Dictionary values;
  for (const std::string& oid : oids) {
    const X509_NAME* name = nullptr;
    if (oid == kX509V1SubjectName) name = X509_get_subject_name(cert.get());
    if (oid == kX509V1IssuerName) name = X509_get_issuer_name(cert.get());
    // Neither name matched, so the identifier is skipped without an error; if none matches, the
    // answer is an empty dictionary.
    if (!name) continue;
    vorne::Dictionary property;
    property[kCertificatePropertyLabel] = oid;
    property[kCertificatePropertyValue] = nameComponents(name);
    values[oid] = std::move(property);
  }
  return vorne::Value(std::move(values));
}

std::int32_t copyCommonName(const X509Certificate& cert, std::optional<std::string>& commonName) {
  // Cleared before the null check, so a caller's earlier value does not survive a failed call.
  commonName.reset();
  if (!cert) return kStatusParameterError;
  commonName = firstEntryText(X509_get_subject_name(cert.get()), NID_commonName);
  return 0;
}

std::optional<std::string> copySubjectSummary(const X509Certificate& cert) {
  if (!cert) return std::nullopt;
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
    // An empty first entry counts as missing and the next attribute is tried.
    if (auto text = firstEntryText(subject, nid); text && !text->empty()) return text;
  }
  auto whole = nameText(subject, XN_FLAG_RFC2253);
  if (whole && whole->empty()) return std::nullopt;
  return whole;
}

std::optional<vorne::Data> copySerialNumber(const X509Certificate& cert) {
  if (!cert) return std::nullopt;
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  if (!serial) return std::nullopt;
  // The DER encoding less its tag and length: the bytes as stored, with the
  // sign octet a positive serial with its top bit set carries.
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_INTEGER(serial, &der);
  // Tag and length octets alone take two bytes, so anything this short has no content; a negative
  // length is an encoding failure.
  if (length <= 2) {
    OPENSSL_free(der);
    return std::nullopt;
  }
  const unsigned char* cursor = der;
  long contentLength = 0;
  int tag = 0;
  int objectClass = 0;
  vorne::Data bytes;
  // Bit 0x80 of the result signals a bad header. Otherwise the cursor now stands at the content:
  // serial 128 is encoded as 02 02 00 80 and yields 00 80.
  if (!(ASN1_get_object(&cursor, &contentLength, &tag, &objectClass, length) & 0x80)) {
    bytes.assign(cursor, cursor + contentLength);
  }
  // Freed through der, which still marks the start of the allocation, and only after the content
  // is copied.
  OPENSSL_free(der);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::optional<vorne::Data> copyIssuerName(const X509Certificate& cert) {
  if (!cert) return std::nullopt;
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the buffer and leaves der at its start, so the same
  // pointer serves for copying and freeing.
  const int length = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &der);
  if (length <= 0) return std::nullopt;
  vorne::Data bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::optional<std::string> copyLongDescription(const X509Certificate& cert) {
  if (!cert) return std::nullopt;
  return nameText(X509_get_subject_name(cert.get()), XN_FLAG_RFC2253);
}

std::optional<vorne::Data> copyDERData(const X509Certificate& cert) {
  if (!cert) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return std::nullopt;
  vorne::Data bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::string describeCertificateObject(const X509Certificate& cert) {
  if (!cert) return "<X509Certificate null>";
  return "<X509Certificate subject=" + nameText(X509_get_subject_name(cert.get()), XN_FLAG_RFC2253).value_or("") +
         ">";
}

}  // namespace valdrin
