#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <hidapi/hidapi.h>

#include "tokens/tollan/GattService.h"
#include "tokens/tollan/ReportRing.h"

// One Tollan Bluetooth dongle over 65-byte HID reports. Every exchange of every dongle of the
// process runs under one global mutex, so a command waits for its echo no longer than the echo
// time-out; indications ('3') and notifications ('4') that arrive between replies wait in two rings.
// A command's reply is the first echo of its command byte that comes after it is written: what
// waits on the handle before (an echo to another handle of the dongle) is dropped. A command that
// gives noEcho leaves its echo owed by the dongle, whichever handles are open to it then or later:
// the dongle answers in order, so before its next command a harmless command of a byte not owed
// is written and every echo up to its own is dropped (a barrier). The late echo is then no reply
// to anything, and one lost for good costs nothing more.
class Tollan {
public:
    static constexpr std::chrono::milliseconds defaultEchoTimeout{2000};
    // The result of a command whose echo does not come within the echo time-out.
    static constexpr int noEcho = -2;
    // The result of a handle write that found its stop flag raised; nothing was written.
    static constexpr int stopped = -3;

    // Takes ownership of the device opened at path; the destructor closes it.
    Tollan(hid_device* device, std::string path, std::chrono::milliseconds echoTimeout = defaultEchoTimeout);
    ~Tollan();
    Tollan(const Tollan&) = delete;
    Tollan& operator=(const Tollan&) = delete;

    // How long a command waits for its echo.
    std::chrono::milliseconds echoWait() const { return echoTimeout; }
    // How long after its command gave noEcho an echo is still owed; one that has not come by then
    // is taken as lost, also when no barrier has come back since.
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
    // Tollan_WriteHandle, but each try is made only while stop is not raised, as seen under the
    // global mutex; stopped when it is.
    int writeHandleUnlessStopped(const std::atomic<bool>& stop, int handle, int length, unsigned char* data);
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

    // An owed echo comes soon after its command gave noEcho, or never. Five time-outs (10 s by
    // default) leave room for a slow dongle and a loaded host. Owed echoes are settled by a barrier
    // that comes back; a dongle that keeps losing its barriers too has them expire after this.
    static constexpr int lateEchoTimeOuts = 5;

    // Reads what waits, settles owed echoes, then writes the command and reads up to its echo.
    // The echo's byte count, or a negative result: hidapi's, noEcho, or stopped.
    int exchange(Report& report, const std::atomic<bool>* stop = nullptr);
    // Writes the command and reads up to its echo, queueing indications and notifications; the
    // echo is owed when it does not come in time.
    int writeAndAwaitEcho(Report& report);
    // Settles the echoes the dongle owes with a barrier: 0 when none is owed any more, or
    // hidapi's negative result, or noEcho when the barrier's echo does not come either (or every
    // barrier byte is owed).
    int settleOwedEchoes();
    // Reads what waits on the handle before a command is written: indications and notifications
    // go to their rings, anything else is dropped. 0, hidapi's negative result, or noEcho when
    // reports keep coming until the deadline.
    int takeWaitingReports(Clock::time_point deadline);
    // One report read by the deadline (a past one reads only what waits): its byte count, 0 at
    // the deadline, or hidapi's negative result.
    int readReport(Report& report, Clock::time_point deadline);
    void queue(const Report& report);
    int simpleCommand(std::uint8_t command, Report& reply);
    int retriedCommand(Report& report, const std::atomic<bool>* stop = nullptr);
    int readQueued(ReportRing& ring, ReportRing& other, std::uint8_t kind, std::uint8_t otherKind,
                   unsigned short& handle, unsigned int& length, unsigned char* data);

    hid_device* device;
    const std::string path;
    const std::chrono::milliseconds echoTimeout;
    ReportRing indications;
    ReportRing notifications;
};
