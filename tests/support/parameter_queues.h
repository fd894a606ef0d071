#pragma once
// The two queues between the GUI and the DSP side as the plug-in keeps them,
// for document tests that run a generated graph: the document writes its
// parameter messages into one, and the GUI side hands each message it reads
// from the other to the parameter of its handle.
#include <cstdint>

#include "qx_vst/document/project/document_base.h"
#include "qx_vst/document/programs/patch_manager.h"
#include "qx_vst/document/parameters/patch_parameter.h"
#include "qx_vst/engine/graph/qx_audio_master.h"
#include "qx_vst/engine/queue/inter_thread_que.h"
#include "support/test_modules.h"

namespace qx::test {

struct ParameterQueues : interThreadQueUser
{
    interThreadQue guiToDsp{32768};
    interThreadQue dspToGui{10000};
    CPatchManager* pm = nullptr;
    bool OnQueMessage(int32_t handle, int32_t id, my_input_stream& payload) override
    {
        PatchParameter_base* p = pm ? pm->findParameter(handle) : nullptr;
        if (p)
            p->OnGuiMessage(id, payload);
        return p != nullptr;
    }
};

// Sends to the DSP only while a graph runs, as the plug-in's document does.
struct QueuedDoc : CQuillexDocBase
{
    ParameterQueues* queues = nullptr;
    bool dspRunning = false;
    bool SendToDsp(int32_t handle, int32_t id, const void* payload, int32_t size) override
    {
        if (!dspRunning)
            return false;
        const int32_t header[3] = {handle, id, size};
        queues->guiToDsp.Write((int)sizeof header, header);
        if (size > 0)
            queues->guiToDsp.Write(size, payload);
        queues->guiToDsp.Commit();
        return true;
    }
};

// The DSP side's ends of the queues: the master reads the GUI's messages
// between blocks, and the graph's writers wait on the DSP-to-GUI queue.
struct QueuedShell : TestShell
{
    ParameterQueues* queues = nullptr;
    QxAudioMaster* master = nullptr;
    my_output_stream* getDspToGuiStream() override { return &queues->dspToGui; }
    void ServiceQueues() override
    {
        if (master)
            queues->guiToDsp.ProcessMessages(*master);
        queues->dspToGui.ServiceWaitingClients();
    }
    void AddQueueWriter(QueClient* client, bool sendNow) override
    {
        queues->dspToGui.AddWaitingClient(client, sendNow);
    }
};

} // namespace qx::test
