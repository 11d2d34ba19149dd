#pragma once

// The PKCS#11 interface in the platform's own layout, with the token maker's vendor values.
#include <p11-kit/pkcs11.h>

#include <cstdint>

namespace kvkey {

constexpr CK_KEY_TYPE otpKeyType = 0x88020001;
constexpr CK_MECHANISM_TYPE otpMechanism = 0x88020001;
constexpr CK_OBJECT_CLASS authenticationObjectClass = 0x80000001;

// Vendor attributes; each 32-bit one is exchanged as a 4-byte value.
constexpr CK_ATTRIBUTE_TYPE attrApplicationSerial = 0x80000054;
constexpr CK_ATTRIBUTE_TYPE attrVendorValue61 = 0x80000061;
constexpr CK_ATTRIBUTE_TYPE attrVendorValue59 = 0x80000059;
constexpr CK_ATTRIBUTE_TYPE attrVendorFlag57 = 0x80000057;
constexpr CK_ATTRIBUTE_TYPE attrApplicationType = 0x80000062;
constexpr CK_ATTRIBUTE_TYPE attrAuthenticationKind = 0x80000032;
constexpr CK_ATTRIBUTE_TYPE attrUnblockRight = 0x80000083;
constexpr CK_ATTRIBUTE_TYPE attrPinStatus = 0x8000001D;
constexpr CK_ATTRIBUTE_TYPE attrPinStatusGate18 = 0x80000018;
constexpr CK_ATTRIBUTE_TYPE attrPinStatusGate14 = 0x80000014;

// Authentication-object kind of an unblocking object that the PUK serves.
constexpr std::uint32_t pukUnblockingKind = 2;
// Unblocking right of a PIN object that nothing can unblock.
constexpr std::uint32_t noUnblockingRight = 255;

// The vendor function that reads token attributes of a slot without a session.
using ZqtGetTokenInfo = CK_RV (*)(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
constexpr const char* zqtGetTokenInfoName = "C_ZQT_GetTokenInfo";

}  // namespace kvkey
