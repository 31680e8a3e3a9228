// Reading the session records the page hands back unchanged: content references (to expand
// a shortened block), image references (to fetch an image) and deletion requests.

#include "core/codec/variants.h"
#include "records/session.h"

namespace quvix::core::codec {

namespace {

// A numeric tag is an index into this array, so the order is part of the accepted input: 0 means
// `jsonl`, 3 means `sidecar`. Each name must also be one that content_ref_codec registers, because
// a number is swapped for its name before the tagged read.
constexpr std::string_view kContentRefTags[] = {"jsonl", "sqlite", "file", "sidecar"};

// Built once, on the first call, and then shared by the reader and the writer. Every field of
// every variant is required, so a pointer to a whole value has to be sent as an empty string, not
// left out.
const TaggedEnumCodec<ContentRef>& content_ref_codec() {
    static const TaggedEnumCodec<ContentRef> codec = [] {
        TaggedEnumCodec<ContentRef> c("ContentRef", "kind");
        RecordCodec<JsonlContentRef> jsonl("ContentRef::Jsonl");
        jsonl.struct_variant()
            .required("offset", &JsonlContentRef::offset)
            .required("len", &JsonlContentRef::len)
            .required("pointer", &JsonlContentRef::pointer);
        RecordCodec<SqliteContentRef> sqlite("ContentRef::Sqlite");
        sqlite.struct_variant()
            .required("table", &SqliteContentRef::table)
            .required("id", &SqliteContentRef::id)
            .required("column", &SqliteContentRef::column)
            .required("pointer", &SqliteContentRef::pointer);
        RecordCodec<FileContentRef> file("ContentRef::File");
        file.struct_variant()
            .required("relPath", &FileContentRef::rel_path)
            .required("pointer", &FileContentRef::pointer);
        RecordCodec<SidecarContentRef> sidecar("ContentRef::Sidecar");
        sidecar.struct_variant().required("relPath", &SidecarContentRef::rel_path);
        c.variant("jsonl", std::move(jsonl))
            .variant("sqlite", std::move(sqlite))
            .variant("file", std::move(file))
            .variant("sidecar", std::move(sidecar));
        return c;
    }();
    return codec;
}

// An inline source holds a ContentRef, itself a tagged value, so its written form has one `kind`
// inside another. A local file carries just its path.
const TaggedEnumCodec<ImageSource>& image_source_codec() {
    static const TaggedEnumCodec<ImageSource> codec = [] {
        TaggedEnumCodec<ImageSource> c("ImageSource", "kind");
        RecordCodec<InlineImageSource> inline_source("ImageSource::Inline");
        inline_source.struct_variant().required("content", &InlineImageSource::content);
        RecordCodec<LocalFileImageSource> local("ImageSource::LocalFile");
        local.struct_variant().required("path", &LocalFileImageSource::path);
        c.variant("inline", std::move(inline_source)).variant("local_file", std::move(local));
        return c;
    }();
    return codec;
}

// A number in place of the tag picks the variant by its position; the tagged reader takes
// names only, so the number is replaced by its name first.
std::optional<ReadResult<Json>> content_ref_numeric_tag(const Json& v) {
    // The tag may sit in two places: under the first `kind` key of an object, or as the first
    // element of an array. For other shapes and for an empty array this stays null.
    const Json* tag = nullptr;
    if (v.is_object()) {
        ObjectEntries entries(v);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].key == "kind") {
                tag = entries[i].value;
                break;
            }
    } else if (v.is_array() && !v.empty()) {
        tag = &v[0];
    }
    // An empty result means there is no numeric tag to replace, and the caller reads the value as
    // it came. A missing or misspelt tag is thus left for the tagged reader to judge.
    if (tag == nullptr || !tag->is_number_integer()) return std::nullopt;
    // The unsigned test comes first, so a negative number is refused before it could be converted
    // and wrap round. With four names 3 passes, while 4 and -1 do not.
    const bool in_range = tag->is_number_unsigned() && tag->get<std::uint64_t>() < std::size(kContentRefTags);
    if (!in_range) {
        // Printed with its own signedness, so that -1 is shown as `-1` and not as a huge positive
        // number.
        const std::string shown = tag->is_number_unsigned() ? std::to_string(tag->get<std::uint64_t>())
                                                            : std::to_string(tag->get<std::int64_t>());
        return ReadResult<Json>(
            std::unexpected(ReadError{"invalid value: integer `" + shown + "`, expected variant index 0 <= i < 4"}));
    }
    // The input is const, so the name goes into a copy: {"kind":1,...} becomes
    // {"kind":"sqlite",...}. The tag pointer still refers to the untouched input and stays valid
    // for the lookup.
    Json named = v;
    const std::string name(kContentRefTags[tag->get<std::uint64_t>()]);
    if (named.is_array())
        named[0] = name;
    else
        named["kind"] = name;
    return ReadResult<Json>(std::move(named));
}

} // namespace

// An out-of-range number ends here with its own error; a replaced tag and a value without a
// numeric tag both go on to the same codec.
ReadResult<ContentRef> read_content_ref(const Json& v) {
    if (auto renamed = content_ref_numeric_tag(v)) {
        if (!*renamed) return std::unexpected(std::move(*renamed).error());
        return content_ref_codec().read(**renamed);
    }
    return content_ref_codec().read(v);
}

ReadResult<ImageSource> read_image_source(const Json& v) { return image_source_codec().read(v); }

namespace {

// The first three keys are required, and `alt` is not written when there is none.
const RecordCodec<ImageRef>& image_ref_codec() {
    static const RecordCodec<ImageRef> codec = [] {
        RecordCodec<ImageRef> c("ImageRef");
        c.required("source", &ImageRef::source)
            .required("mediaType", &ImageRef::media_type)
            .required("size", &ImageRef::size)
            // The array form may end before `alt`: three elements are an image without one.
            .optional_defaulted("alt", &ImageRef::alt, Omit::IfNone);
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<ImageRef> read_image_ref(const Json& v) { return image_ref_codec().read(v); }

// The writers use the codecs of the readers, so a key renamed there changes both directions
// together.
Json write_content_ref(const ContentRef& ref) { return content_ref_codec().write(ref); }
Json write_image_source(const ImageSource& source) { return image_source_codec().write(source); }
Json write_image_ref(const ImageRef& image) { return image_ref_codec().write(image); }

// All three keys are required. The matching writer is spelled out by hand in
// Codec<DeleteSessionRequest> in session.h, so a key changed here must be changed there too.
ReadResult<DeleteSessionRequest> read_delete_session_request(const Json& v) {
    static const RecordCodec<DeleteSessionRequest> codec = [] {
        RecordCodec<DeleteSessionRequest> c("DeleteSessionRequest");
        c.required("providerId", &DeleteSessionRequest::provider_id)
            .required("sessionId", &DeleteSessionRequest::session_id)
            .required("sourcePath", &DeleteSessionRequest::source_path);
        return c;
    }();
    return codec.read(v);
}

// A result without an error has no `error` key at all; the other four keys are required.
Json write_session_delete_result(const SessionDeleteResult& result) {
    static const RecordCodec<SessionDeleteResult> codec = [] {
        RecordCodec<SessionDeleteResult> c("SessionDeleteResult");
        c.required("providerId", &SessionDeleteResult::provider_id)
            .required("sessionId", &SessionDeleteResult::session_id)
            .required("sourcePath", &SessionDeleteResult::source_path)
            .required("success", &SessionDeleteResult::success)
            .optional("error", &SessionDeleteResult::error, Omit::IfNone);
        return c;
    }();
    return codec.write(result);
}

} // namespace quvix::core::codec
