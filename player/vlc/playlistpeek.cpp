/*
 * Asks libVLC to parse a playlist address over the network and hands the first sub-item's MRL to
 * the answer, queued onto the context's thread. All state sits in a State the peek owns; the parse
 * callback reaches it only through a weak pointer, so an answer queued after the peek is deleted
 * finds nothing and does nothing. The answer is cleared as it runs, so it fires at most once.
 */
#include "player/vlc/playlistpeek.h"

#include "player/vlc/vlcbackend.h"

#include <QObject>
#include <QPointer>

#include <vlc/vlc.h>

struct PlaylistPeek::State {
    std::shared_ptr<LibVlc> vlc;
    libvlc_media_t* media = nullptr;
    QPointer<QObject> context;
    Answer answer;
    std::weak_ptr<State> self;
    bool attached = false;

    ~State() {
        if (!media) return;
        // Once detached no callback runs any more.
        if (attached) libvlc_event_detach(libvlc_media_event_manager(media), libvlc_MediaParsedChanged, &Parsed, this);
        libvlc_media_parse_stop(media);
        libvlc_media_release(media);
    }

    // On a thread of libVLC's: the media is not to be looked into here.
    static void Parsed(const libvlc_event_t*, void* opaque) {
        auto* s = static_cast<State*>(opaque);
        QObject* context = s->context.data();
        // With the context gone there is no thread to answer on, so nothing is queued.
        if (!context) return;
        QMetaObject::invokeMethod(
            context,
            [weak = s->self] {
                const std::shared_ptr<State> s = weak.lock();
                if (!s || !s->answer) return;
                const Answer answer = std::exchange(s->answer, nullptr);  // once
                answer(s->firstEntry());
            },
            Qt::QueuedConnection);
    }

    QString firstEntry() const {
        QString entry;
        // A parse that failed, timed out or is unfinished yields an empty entry, which the answer
        // reads as none found.
        if (libvlc_media_get_parsed_status(media) != libvlc_media_parsed_status_done) return entry;
        libvlc_media_list_t* list = libvlc_media_subitems(media);
        if (!list) return entry;
        libvlc_media_list_lock(list);
        if (libvlc_media_list_count(list) > 0)
            if (libvlc_media_t* item = libvlc_media_list_item_at_index(list, 0)) {
                if (char* mrl = libvlc_media_get_mrl(item)) {
                    entry = QString::fromUtf8(mrl);
                    libvlc_free(mrl);
                }
                libvlc_media_release(item);
            }
        libvlc_media_list_unlock(list);
        libvlc_media_list_release(list);
        return entry;
    }
};

PlaylistPeek::PlaylistPeek(std::shared_ptr<LibVlc> vlc, const QString& address, QObject* context, Answer answer)
    : s_(std::make_shared<State>()) {
    s_->vlc = std::move(vlc);
    s_->context = context;
    s_->answer = std::move(answer);
    s_->self = s_;
    // Without a library or a media object no parse starts, so the answer is never called.
    if (!s_->vlc) return;
    s_->media = libvlc_media_new_location(s_->vlc->instance(), address.toUtf8().constData());
    if (!s_->media) return;
    s_->attached = libvlc_event_attach(libvlc_media_event_manager(s_->media), libvlc_MediaParsedChanged, &State::Parsed,
                                       s_.get()) == 0;
    // Parsing starts only once the callback is attached; otherwise its result could never be
    // reported.
    if (s_->attached) libvlc_media_parse_with_options(s_->media, libvlc_media_parse_network, kTimeoutMs);
}

PlaylistPeek::~PlaylistPeek() = default;
