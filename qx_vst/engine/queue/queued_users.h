#pragma once
// Intrusive FIFO of waiting writers. Writer thread only.
#include "qx_vst/engine/queue/que_client.h"

namespace qx {

class my_msg_que_output_stream;

class QueuedUsers
{
public:
    // Appends at the tail; a client already waiting is not added again.
    void AddWaitingClient(QueClient* client);
    // Takes the client out of the list if it is waiting.
    void RemoveWaitingClient(QueClient* client);
    bool hasWaitingClients() const { return head != nullptr; }

    // Serves clients in arrival order while room - (bytes written in this pass)
    // >= payload + 108; the first that does not fit stops the pass. A client
    // whose payload could never pass that test is served once the ring is
    // empty (room == largest), so it cannot block the list for ever. Clients
    // added during the pass wait for the next one. True when any client wrote.
    bool ServiceClients(my_msg_que_output_stream& stream, int room, int largest);

protected:
    // Forgets every waiting client (queue reset).
    void ClearWaitingClients();

private:
    QueClient* head = nullptr;
    QueClient* tail = nullptr;
};

} // namespace qx
