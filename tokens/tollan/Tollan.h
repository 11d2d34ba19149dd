#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <hidapi/hidapi.h>

#include "tokens/tollan/GattService.h"
#include "tokens/tollan/ReportRing.h"

// One Tollan Bluetooth dongle over 65-byte HID reports. Every exchange of every dongle of the
// process runs under one global mutex, so a command waits for its echo no longer than the echo
// time-out; indications ('3') and notifications ('4') that arrive between replies wait in two rings.
// A command's reply is the first echo of its command byte that comes after it is written: what
// waits on the handle before (an echo to another handle of the dongle, a late echo) is dropped,
// and so is the late echo of a command that gave noEcho, whichever handle of the dongle waits
// then (each report of a dongle reaches every handle open to it), unless it comes so late that
// it is taken as lost.
class Tollan {
public:
    static constexpr std::chrono::milliseconds defaultEchoTimeout{2000};
    // The result of a command whose echo does not come within the echo time-out.
    static constexpr int noEcho = -2;

    // Takes ownership of the device opened at path; the destructor closes it.
    Tollan(hid_device* device, std::string path, std::chrono::milliseconds echoTimeout = defaultEchoTimeout);
    ~Tollan();
    Tollan(const Tollan&) = delete;
    Tollan& operator=(const Tollan&) = delete;

    // How long a command waits for its echo.
    std::chrono::milliseconds echoWait() const { return echoTimeout; }
    // How long after its command gave noEcho a late echo is still dropped; an echo that has not
    // come by then is taken as lost.
    std::chrono::milliseconds lateEchoWait() const { return lateEchoTimeOuts * echoTimeout; }

    int Tollan_AddNewBond(unsigned char* status, unsigned int& passkey);
    int Tollan_GetFirmwareVersion(unsigned char* version);
    int Tollan_UpdateRequest();
    int Tollan_EraseBondings();
    int Tollan_UnlockManager();
    int Tollan_GetRssi(int& rssi);
    int Tollan_DisconnectBLE();
    int Tollan_LatestNotification(unsigned int& handle, unsigned char* data);
    int Tollan_SetGenUUID(unsigned char* uuid);
    int Tollan_ReadHandle(int handle, int* length, unsigned char* data);
    int Tollan_WriteHandle(int handle, int length, unsigned char* data);
    int Tollan_SendPairingCode(unsigned char* code);
    int Tollan_GetState(unsigned char* state);
    int Tollan_ConnectToDevice(unsigned char mode);
    int Tollan_DiscoverPrimaryService(unsigned char uuidLength, unsigned char* uuid, GATT_SERVICE_T* out);
    // The dongles attached now; the caller frees the list with hid_free_enumeration.
    static hid_device_info* Tollan_devices();
    // data must hold 61 bytes.
    int Tollan_getIndication(unsigned short& handle, unsigned int& length, unsigned char* data);
    int Tollan_getNotification(unsigned short& handle, unsigned int& length, unsigned char* data);

private:
    using Report = ReportRing::Report;
    using Clock = std::chrono::steady_clock;
    class Channel;

    // A late echo comes soon after its command gave noEcho: the dongle answers late but in order,
    // so at the latest with the echo of the next command. Five time-outs (10 s by default) leave
    // room for a slow dongle and a loaded host; when an echo is lost, the commands of its byte get
    // their own echoes again once none of them has given noEcho for that long.
    static constexpr int lateEchoTimeOuts = 5;

    // Writes the command and reads up to its echo, queueing indications and notifications.
    // The echo's byte count, or a negative result: hidapi's, or noEcho.
    int exchange(Report& report);
    // Reads what waits on the handle before a command is written: indications and notifications
    // go to their rings, anything else is dropped. 0, hidapi's negative result, or noEcho when
    // reports keep coming until the deadline.
    int takeWaitingReports(Clock::time_point deadline);
    // One report read by the deadline (a past one reads only what waits): its byte count, 0 at
    // the deadline, or hidapi's negative result. Late echoes are dropped here.
    int readReport(Report& report, Clock::time_point deadline);
    void queue(const Report& report);
    // Every handle open to the dongle now will read one more echo of the command byte, until
    // lateEchoWait() has passed.
    void oweEcho(std::uint8_t command);
    // Whether the echo of the command byte just read is a late one still owed; if so it is no
    // longer owed.
    bool takeLateEcho(std::uint8_t command);
    int simpleCommand(std::uint8_t command, Report& reply);
    int retriedCommand(Report& report);
    int readQueued(ReportRing& ring, ReportRing& other, std::uint8_t kind, std::uint8_t otherKind,
                   unsigned short& handle, unsigned int& length, unsigned char* data);

    hid_device* device;
    const std::string path;
    const std::chrono::milliseconds echoTimeout;
    ReportRing indications;
    ReportRing notifications;
    // The handles open to this dongle, this one among them, under the global mutex.
    std::vector<Tollan*>* dongleHandles;
    // Per command byte, the late echoes still to come on this handle, to be dropped, oldest first:
    // the time at which each is taken as lost.
    std::array<std::vector<Clock::time_point>, 256> lateEchoes;
};
