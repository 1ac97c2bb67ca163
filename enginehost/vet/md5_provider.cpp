/*
 * Wraps the MD5 functions of the log library in a table of function pointers. A context starts
 * with init, takes data through update and yields its digest through peekFinal or final. Each step
 * works on a local MD5_CTX loaded from the caller's 88 bytes, and the result is copied back only
 * where the context is meant to advance.
 */
#include "vet/md5_provider.h"

#include <cstddef>
#include <cstring>

#include "log/md5.h"

namespace {

constexpr uint32_t MD5_CONTEXT_SIZE = Md5Provider::CONTEXT_SIZE;
constexpr uint32_t MD5_DIGEST_LENGTH = Md5Provider::DIGEST_LENGTH;

// The context's 88 bytes are laid out as the leading members of MD5_CTX
// (count, state, block); the digest bytes of MD5_CTX are not kept.
static_assert(sizeof(MD5_CTX) >= MD5_CONTEXT_SIZE, "MD5_CTX must hold the provider's context");
// With the digest starting exactly at byte 88, copying the first 88 bytes carries the whole
// running state.
static_assert(offsetof(MD5_CTX, digest) == MD5_CONTEXT_SIZE, "MD5_CTX layout");

void load(MD5_CTX& ctx, const void* context) {
    std::memcpy(&ctx, context, MD5_CONTEXT_SIZE);
}
void save(void* context, const MD5_CTX& ctx) {
    std::memcpy(context, &ctx, MD5_CONTEXT_SIZE);
}

bool init(void* context, uint32_t contextSize, uint32_t digestLength, uint32_t flags) {
    if (context == nullptr || contextSize < MD5_CONTEXT_SIZE || digestLength != MD5_DIGEST_LENGTH ||
        flags != 0)
        return false;
    MD5_CTX ctx;
    MD5Init(&ctx);
    save(context, ctx);
    return true;
}

bool update(void* context, const void* data, int32_t length) {
    // A negative length would turn into a huge unsigned one below.
    if (length <= 0) return true;
    MD5_CTX ctx;
    load(ctx, context);
    MD5Update(&ctx, static_cast<const char*>(data), static_cast<unsigned int>(length));
    save(context, ctx);
    return true;
}

// Leaves the finished state in `ctx` and the caller's context untouched: peekFinal drops that
// state, final saves it.
bool finish(const void* context, int32_t* digestLength, unsigned char* digest, MD5_CTX& ctx) {
    if (digestLength == nullptr || *digestLength < int32_t(MD5_DIGEST_LENGTH)) return false;
    load(ctx, context);
    MD5Final(&ctx);
    std::memcpy(digest, ctx.digest, MD5_DIGEST_LENGTH);
    *digestLength = MD5_DIGEST_LENGTH;
    return true;
}

bool peekFinal(void* context, int32_t* digestLength, unsigned char* digest) {
    MD5_CTX ctx;
    return finish(context, digestLength, digest, ctx);
}

bool final(void* context, int32_t* digestLength, unsigned char* digest) {
    MD5_CTX ctx;
    if (!finish(context, digestLength, digest, ctx)) return false;
    save(context, ctx);
    return true;
}

const Md5Provider PROVIDER = {MD5_CONTEXT_SIZE, init, update, peekFinal, final};

}  // namespace

const Md5Provider& md5Provider() {
    return PROVIDER;
}
