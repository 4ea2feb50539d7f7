// A performed procedure step peer for the tests, on DCMTK alone: listens on
// 127.0.0.1:<port>, answers N-CREATE and N-SET of the MPPS class and writes each
// data set it took to <folder>/<sequence>-<create|set>-<uid>.dcm. A creation for
// the patient "REFUSE" is answered with a processing failure, a second creation of
// one instance with 0x0111, a change of an unknown one with 0x0112.
#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Counts only accepted requests across all associations, so file names sort in the order the peer
// accepted them; it is never reset while the process runs.
int sequence = 0;
// Holds the instance UIDs of accepted N-CREATE requests for the life of the process, so an N-SET
// on a later association still finds its instance.
std::set<std::string> created;

// Refusal is checked before the duplicate check, so a refused creation is never recorded. Accepted
// requests take the next number: a create followed by a set of the same UID writes
// 0001-create-<uid>.dcm and then 0002-set-<uid>.dcm.
DIC_US take(const std::string &folder, const char *kind, const char *uid, DcmDataset *data)
{
    // Stays empty when no data set arrived, so only an explicit "REFUSE" leads to refusal.
    OFString patient;
    if (data)
        data->findAndGetOFString(DCM_PatientID, patient);
    const std::string key = uid;
    if (std::string(kind) == "create") {
        if (patient == "REFUSE")
            return 0x0110;
        if (created.count(key))
            return 0x0111;
        created.insert(key);
    } else if (!created.count(key)) {
        return 0x0112;
    }
    char name[64];
    // Pads to four digits, so "0007" sorts before "0012" until the count passes 9999.
    std::snprintf(name, sizeof name, "%04d", ++sequence);
    // The UID goes into the file name unchanged.
    const std::string path = folder + "/" + name + "-" + kind + "-" + key + ".dcm";
    // Without a data set the request still succeeds and uses up a number, but no file is written.
    if (data)
        data->saveFile(path.c_str(), EXS_LittleEndianExplicit);
    return STATUS_Success;
}

// Handles one association's requests in turn: receive the command, receive its data set, answer,
// and repeat. It returns after a release, an error, or an unsupported command.
void serve(T_ASC_Association *assoc, const std::string &folder)
{
    for (;;) {
        T_ASC_PresentationContextID presId = 0;
        T_DIMSE_Message msg = {};
        // DIMSE_NONBLOCKING with 30 waits up to 30 seconds; a timeout is a bad condition and
        // aborts the association.
        OFCondition cond =
            DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 30, &presId, &msg, nullptr);
        // Checked before cond.bad(), so a normal release is acknowledged instead of falling
        // through to the abort branch.
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(assoc);
            return;
        }
        if (cond.bad()) {
            ASC_abortAssociation(assoc);
            return;
        }
        DcmDataset *data = nullptr;
        T_DIMSE_Message rsp = {};
        if (msg.CommandField == DIMSE_N_CREATE_RQ) {
            T_DIMSE_N_CreateRQ &rq = msg.msg.NCreateRQ;
            // If no data set arrives, data stays null and take writes no file.
            DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, 30, &presId, &data, nullptr,
                                         nullptr);
            rsp.CommandField = DIMSE_N_CREATE_RSP;
            T_DIMSE_N_CreateRSP &r = rsp.msg.NCreateRSP;
            r.MessageIDBeingRespondedTo = rq.MessageID;
            OFStandard::strlcpy(r.AffectedSOPClassUID, rq.AffectedSOPClassUID,
                                sizeof r.AffectedSOPClassUID);
            OFStandard::strlcpy(r.AffectedSOPInstanceUID, rq.AffectedSOPInstanceUID,
                                sizeof r.AffectedSOPInstanceUID);
            r.DimseStatus = take(folder, "create", rq.AffectedSOPInstanceUID, data);
            r.DataSetType = DIMSE_DATASET_NULL;
            r.opts = O_NCREATE_AFFECTEDSOPCLASSUID | O_NCREATE_AFFECTEDSOPINSTANCEUID;
        } else if (msg.CommandField == DIMSE_N_SET_RQ) {
            T_DIMSE_N_SetRQ &rq = msg.msg.NSetRQ;
            DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, 30, &presId, &data, nullptr,
                                         nullptr);
            rsp.CommandField = DIMSE_N_SET_RSP;
            T_DIMSE_N_SetRSP &r = rsp.msg.NSetRSP;
            r.MessageIDBeingRespondedTo = rq.MessageID;
            // The N-SET request names the instance as "Requested", while the response reports it
            // as "Affected".
            OFStandard::strlcpy(r.AffectedSOPClassUID, rq.RequestedSOPClassUID,
                                sizeof r.AffectedSOPClassUID);
            OFStandard::strlcpy(r.AffectedSOPInstanceUID, rq.RequestedSOPInstanceUID,
                                sizeof r.AffectedSOPInstanceUID);
            r.DimseStatus = take(folder, "set", rq.RequestedSOPInstanceUID, data);
            r.DataSetType = DIMSE_DATASET_NULL;
            r.opts = O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID;
        } else {
            // Any other command, such as C-ECHO, ends the association with an abort.
            ASC_abortAssociation(assoc);
            return;
        }
        // take has finished writing the data set, so it is freed before the reply is sent.
        delete data;
        if (DIMSE_sendMessageUsingMemoryData(assoc, presId, &rsp, nullptr, nullptr, nullptr,
                                             nullptr)
                .bad()) {
            ASC_abortAssociation(assoc);
            return;
        }
    }
}

} // namespace

// Serves one association at a time, forever, on the loopback interface only.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s port folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 8) != 0) {
        std::perror("bind");
        return 1;
    }
    // Printed and flushed only after listen succeeds, so a test that waits for this line can
    // connect immediately.
    std::printf("LISTENING\n");
    std::fflush(stdout);
    // Explicit little endian comes first, so it is preferred when the caller offers both.
    const char *syntaxes[] = {UID_LittleEndianExplicitTransferSyntax,
                              UID_LittleEndianImplicitTransferSyntax};
    const char *classes[] = {UID_ModalityPerformedProcedureStepSOPClass};
    for (;;) {
        const int connection = ::accept(listenFd, nullptr, nullptr);
        if (connection < 0)
            continue;
        // DCMTK takes the accepted connection instead of listening itself.
        dcmExternalSocketHandle.set(connection);
        T_ASC_Network *net = nullptr;
        T_ASC_Association *assoc = nullptr;
        // A new acceptor network with a 30-second timeout is built for each connection and dropped
        // at the end of the loop.
        OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, 0, 30, &net);
        if (cond.good())
            cond = ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU);
        // Cleared before the next accept, so a later network cannot pick up a connection that has
        // already been handed over.
        dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
        if (cond.good()) {
            // Only the MPPS class is accepted; contexts for other classes are rejected.
            ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, classes, 1, syntaxes, 2);
            if (ASC_acknowledgeAssociation(assoc).good())
                serve(assoc, folder);
        }
        // Once an association exists it owns the socket; otherwise the accepted descriptor is
        // closed directly.
        if (assoc) {
            ASC_dropSCPAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        } else {
            ::close(connection);
        }
        if (net)
            ASC_dropNetwork(&net);
    }
}
