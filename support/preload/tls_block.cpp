// A library whose thread-local block, like a dlopened GL driver's, is
// allocated by the loader with malloc at a thread's first use of it.
extern "C" {
thread_local void *tls_block[2];
void **tls_block_first_use() { return tls_block; }
}
