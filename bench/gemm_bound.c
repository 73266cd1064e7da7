/* The BLAS bound of a training run or a prediction: the time its matrix products alone take
 * through the BLAS R uses (linked as -lblas, so the same OpenBLAS that R's libblas.so.3
 * resolves to), on buffers that are allocated and touched once beforehand.
 *
 * Training, per batch of B rows and per layer l with weights d_l x d_{l+1}:
 *   forward               (B x d_l) * (d_l x d_{l+1})
 *   weight gradient       (d_l x B) * (B x d_{l+1})
 *   passed-back gradient  (B x d_{l+1}) * (d_{l+1} x d_l), for every layer but the first,
 *                         whose gradient with respect to the data nobody needs.
 * Prediction: the forward products only, over the rows in blocks of B.
 * Batches follow the run's own split: full batches and one shorter last batch.
 *
 * Usage: gemm_bound rows batch sizes(d_0,...,d_L) epochs train|predict 64|32 repeats
 * Prints "RESULT seconds=S": epochs times the fastest of up to `repeats` timed epochs (fewer
 * once they have taken time_budget seconds), after one untimed epoch that warms caches and the
 * BLAS threads. On a shared machine the fastest of several is the nearest to the true bound.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void gemm_fn(const char* transa, const char* transb, const int* m, const int* n,
                     const int* k, const void* alpha, const void* a, const int* lda, const void* b,
                     const int* ldb, const void* beta, void* c, const int* ldc);
extern gemm_fn dgemm_, sgemm_;

enum { max_layers = 16 };
static const double time_budget = 2.0;

struct network {
  int n_sizes;
  int sizes[max_layers + 1];
  int single; /* 1: float32, 0: float64 */
  size_t element;
  void* activation[max_layers + 1]; /* B x d_l */
  void* delta[max_layers + 1];      /* B x d_l */
  void* weights[max_layers];        /* d_l x d_{l+1} */
  void* gradient[max_layers];       /* d_l x d_{l+1} */
};

static void* filled_buffer(size_t count, int single) {
  size_t element = single ? sizeof(float) : sizeof(double);
  char* buffer = malloc(count * element);
  if (buffer == NULL) {
    fprintf(stderr, "gemm_bound: out of memory\n");
    exit(1);
  }
  /* Small values that never decay into subnormals, so no product takes a slow path. */
  for (size_t i = 0; i < count; i++) {
    double value = (double)(i % 17) * 0.01 - 0.08;
    if (single)
      ((float*)buffer)[i] = (float)value;
    else
      ((double*)buffer)[i] = value;
  }
  return buffer;
}

static void gemm(const struct network* net, char transa, char transb, int m, int n, int k,
                 const void* a, int lda, const void* b, int ldb, void* c, int ldc) {
  const double one_d = 1.0, zero_d = 0.0;
  const float one_s = 1.0f, zero_s = 0.0f;
  if (net->single) {
    sgemm_(&transa, &transb, &m, &n, &k, &one_s, a, &lda, b, &ldb, &zero_s, c, &ldc);
  } else {
    dgemm_(&transa, &transb, &m, &n, &k, &one_d, a, &lda, b, &ldb, &zero_d, c, &ldc);
  }
}

static void batch_products(const struct network* net, int rows, int ld, int train) {
  int layers = net->n_sizes - 1;
  for (int l = 0; l < layers; l++) {
    int in = net->sizes[l], out = net->sizes[l + 1];
    gemm(net, 'N', 'N', rows, out, in, net->activation[l], ld, net->weights[l], in,
         net->activation[l + 1], ld);
  }
  if (!train) return;
  for (int l = layers - 1; l >= 0; l--) {
    int in = net->sizes[l], out = net->sizes[l + 1];
    gemm(net, 'T', 'N', in, out, rows, net->activation[l], ld, net->delta[l + 1], ld,
         net->gradient[l], in);
    if (l > 0) {
      gemm(net, 'N', 'T', rows, in, out, net->delta[l + 1], ld, net->weights[l], in, net->delta[l],
           ld);
    }
  }
}

static double epoch_seconds(const struct network* net, int rows, int batch, int train) {
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int first = 0; first < rows; first += batch) {
    int batch_rows = rows - first < batch ? rows - first : batch;
    batch_products(net, batch_rows, batch, train);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  return (double)(end.tv_sec - start.tv_sec) + 1e-9 * (double)(end.tv_nsec - start.tv_nsec);
}

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr,
            "usage: gemm_bound rows batch d0,d1,...,dL epochs train|predict 64|32 repeats\n");
    return 2;
  }
  int rows = atoi(argv[1]), batch = atoi(argv[2]), epochs = atoi(argv[4]);
  int train = strcmp(argv[5], "train") == 0;
  int repeats = atoi(argv[7]);
  struct network net = {0};
  net.single = strcmp(argv[6], "32") == 0;
  for (char* size = strtok(argv[3], ","); size != NULL; size = strtok(NULL, ",")) {
    if (net.n_sizes > max_layers) {
      fprintf(stderr, "gemm_bound: at most %d layers\n", max_layers);
      return 2;
    }
    net.sizes[net.n_sizes++] = atoi(size);
  }
  if (rows < 1 || batch < 1 || epochs < 1 || repeats < 1 || net.n_sizes < 2) {
    fprintf(stderr, "gemm_bound: rows, batch, epochs, repeats and two sizes must be positive\n");
    return 2;
  }
  if (batch > rows) batch = rows;
  for (int l = 0; l < net.n_sizes; l++) {
    net.activation[l] = filled_buffer((size_t)batch * net.sizes[l], net.single);
    net.delta[l] = filled_buffer((size_t)batch * net.sizes[l], net.single);
    if (l + 1 < net.n_sizes) {
      net.weights[l] = filled_buffer((size_t)net.sizes[l] * net.sizes[l + 1], net.single);
      net.gradient[l] = filled_buffer((size_t)net.sizes[l] * net.sizes[l + 1], net.single);
    }
  }
  epoch_seconds(&net, rows, batch, train);
  double fastest = epoch_seconds(&net, rows, batch, train), spent = fastest;
  for (int r = 1; r < repeats && spent < time_budget; r++) {
    double seconds = epoch_seconds(&net, rows, batch, train);
    spent += seconds;
    if (seconds < fastest) fastest = seconds;
  }
  printf("RESULT seconds=%.6f\n", fastest * epochs);
  return 0;
}
