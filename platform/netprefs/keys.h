#pragma once
// Entry names of the protocol configurations of a network service.

namespace vorne::netprefs::keys {

// Proxies: each kind has an enable flag (a number, on when 1), a host and a port.
inline constexpr const char* kHTTPEnable = "HTTPEnable";
inline constexpr const char* kHTTPProxy = "HTTPProxy";
inline constexpr const char* kHTTPPort = "HTTPPort";
inline constexpr const char* kHTTPSEnable = "HTTPSEnable";
inline constexpr const char* kHTTPSProxy = "HTTPSProxy";
inline constexpr const char* kHTTPSPort = "HTTPSPort";
inline constexpr const char* kSOCKSEnable = "SOCKSEnable";
inline constexpr const char* kSOCKSProxy = "SOCKSProxy";
inline constexpr const char* kSOCKSPort = "SOCKSPort";
inline constexpr const char* kFTPEnable = "FTPEnable";
inline constexpr const char* kFTPProxy = "FTPProxy";
inline constexpr const char* kFTPPort = "FTPPort";
inline constexpr const char* kFTPPassive = "FTPPassive";
inline constexpr const char* kRTSPEnable = "RTSPEnable";
inline constexpr const char* kRTSPProxy = "RTSPProxy";
inline constexpr const char* kRTSPPort = "RTSPPort";
inline constexpr const char* kGopherEnable = "GopherEnable";
inline constexpr const char* kGopherProxy = "GopherProxy";
inline constexpr const char* kGopherPort = "GopherPort";
// Proxy auto-configuration: enable flag, the script's URL, or the script itself.
inline constexpr const char* kProxyAutoConfigEnable = "ProxyAutoConfigEnable";
inline constexpr const char* kProxyAutoConfigURLString = "ProxyAutoConfigURLString";
inline constexpr const char* kProxyAutoConfigJavaScript = "ProxyAutoConfigJavaScript";

// DNS: the server addresses (a list of strings) and their port (a number).
inline constexpr const char* kServerAddresses = "ServerAddresses";
inline constexpr const char* kServerPort = "ServerPort";

}  // namespace vorne::netprefs::keys
