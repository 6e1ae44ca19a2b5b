// SPDX-License-Identifier: Apache-2.0
#include "kits/vision/QVDetr.h"

#include "kits/vision/QVModelStore.h"
#include "kits/vision/QVTensorMath.h"
#include "kits/vision/QVVisionDetectors.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvvision {

using detail::halved;
using detail::keepBlasOnCallingThread;
using detail::layerNorm;
using detail::linear;
using detail::softmaxRows;
using detail::widened;

namespace {

// The 256 columns are split evenly among 8 heads in attend(), so kModel must stay a multiple of
// kHeads; each head works on 256 / 8 = 32 columns.
constexpr int kModel = 256, kHeads = 8, kQueries = 100;
constexpr float kNormEps = 1e-5f;
// The backbone's blocks are built into networks of at most this many weights each (32 MB in
// single precision). One network of all: 300 MB at the peak on a 1024-pixel photo; one per
// block: 220 MB, but 30 % slower on 15 cores for the networks' set-up; this: 235 MB, 10 %.
constexpr size_t kWeightsPerNetwork = 8'000'000;
// Two boxes of one category that overlap this much are one object.
constexpr double kRepeatIoU = 0.7;

// A label's position is its class number in the classifier's output, so entries may not be
// reordered, merged or dropped. "N/A" holds place 0, and detect() discards it.
const char *const kLabels[] = {"N/A",          "person",         "bicycle",
                               "car",          "motorcycle",     "airplane",
                               "bus",          "train",          "truck",
                               "boat",         "traffic light",  "fire hydrant",
                               "street sign",  "stop sign",      "parking meter",
                               "bench",        "bird",           "cat",
                               "dog",          "horse",          "sheep",
                               "cow",          "elephant",       "bear",
                               "zebra",        "giraffe",        "hat",
                               "backpack",     "umbrella",       "shoe",
                               "eye glasses",  "handbag",        "tie",
                               "suitcase",     "frisbee",        "skis",
                               "snowboard",    "sports ball",    "kite",
                               "baseball bat", "baseball glove", "skateboard",
                               "surfboard",    "tennis racket",  "bottle",
                               "plate",        "wine glass",     "cup",
                               "fork",         "knife",          "spoon",
                               "bowl",         "banana",         "apple",
                               "sandwich",     "orange",         "broccoli",
                               "carrot",       "hot dog",        "pizza",
                               "donut",        "cake",           "chair",
                               "couch",        "potted plant",   "bed",
                               "mirror",       "dining table",   "window",
                               "desk",         "toilet",         "door",
                               "tv",           "laptop",         "mouse",
                               "remote",       "keyboard",       "cell phone",
                               "microwave",    "oven",           "toaster",
                               "sink",         "refrigerator",   "blender",
                               "book",         "clock",          "vase",
                               "scissors",     "teddy bear",     "hair drier",
                               "toothbrush"};
// 91 names; the classifier has one more output, "no object", which is why the constructor demands
// kLabelCount + 1 = 92 rows.
constexpr int kLabelCount = int(sizeof(kLabels) / sizeof(kLabels[0]));

// The sine position code of a rows x cols feature map, one 256-wide row per cell in row-major
// order: 128 values for the cell's row, then 128 for its column, each pair sin and cos of the
// position (normalised to 0...2 pi) over a geometric range of wavelengths.
cv::Mat positionCode(int rows, int cols) {
  // Sine and cosine share a wavelength in pairs: i / 2 is an integer division, so dim[0] = dim[1]
  // = 1, dim[2] = dim[3] = 10000^(2/128), about 1.155, and so on up to about 8660.
  constexpr int half = kModel / 2;
  constexpr double scale = 2 * M_PI, eps = 1e-6;
  cv::Mat pos(rows * cols, kModel, CV_32F);
  double dim[half];
  for (int i = 0; i < half; ++i)
    dim[i] = std::pow(10000.0, 2.0 * (i / 2) / half);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      float *p = pos.ptr<float>(y * cols + x);
      // Positions count from 1 and are divided by the map's own size, so the code spans the same
      // range on a map of any shape: with 4 rows, row 0 gives a quarter of 2 pi and row 3 just
      // under 2 pi.
      const double ye = (y + 1) / (rows + eps) * scale, xe = (x + 1) / (cols + eps) * scale;
      for (int i = 0; i < half; ++i) {
        p[i] = float(i % 2 == 0 ? std::sin(ye / dim[i]) : std::cos(ye / dim[i]));
        p[half + i] = float(i % 2 == 0 ? std::sin(xe / dim[i]) : std::cos(xe / dim[i]));
      }
    }
  return pos;
}

} // namespace

// Maps the file and indexes its tensors without copying their data; tensor() copies each on
// request. The layout is an 8-byte header length, a JSON header, then the data that the header's
// offsets count from.
SafeTensors::SafeTensors(const std::filesystem::path &file) {
  const int fd = openRegularFile(file);
  if (fd < 0)
    throw std::runtime_error("cannot open " + file.string());
  struct stat st {};
  // At least 8 bytes are required here, so that mapSize - 8 below cannot wrap around.
  if (::fstat(fd, &st) != 0 || st.st_size < 8) {
    ::close(fd);
    throw std::runtime_error("no header in " + file.string());
  }
  // The mapping outlives the descriptor, which can therefore be closed at once, whether mmap
  // succeeded or not.
  void *address = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (address == MAP_FAILED)
    throw std::runtime_error("cannot map " + file.string());
  // Handed to map_ before anything below can throw: when a constructor throws, the destructors of
  // members already built still run, so Mapping unmaps the file on each later failure.
  map_.address = address;
  map_.size = size_t(st.st_size);
  const size_t mapSize = map_.size;
  const auto *bytes = static_cast<const unsigned char *>(address);
  // The length is little-endian, so it is gathered from the last byte down: bytes 10 01 00 00 00
  // 00 00 00 (hex) give 0x0110 = 272.
  uint64_t headerSize = 0;
  for (int i = 7; i >= 0; --i)
    headerSize = (headerSize << 8) | bytes[i];
  // A length beyond the file would make the string below read past the mapping; the second limit,
  // 100 MiB, bounds how much is copied and parsed for a damaged length.
  if (headerSize > mapSize - 8 || headerSize > (100u << 20))
    throw std::runtime_error("bad header length in " + file.string());
  const std::string header(reinterpret_cast<const char *>(bytes) + 8, headerSize);
  data_ = reinterpret_cast<const char *>(bytes) + 8 + headerSize;
  dataSize_ = mapSize - 8 - headerSize;
  try {
    // With exceptions off, a parse error gives a discarded value, which is not an object and so
    // fails the next test.
    const auto json = nlohmann::json::parse(header, nullptr, false);
    if (!json.is_object())
      throw std::runtime_error("header of " + file.string() + " is not JSON");
    for (const auto &[name, v] : json.items()) {
      if (name == "__metadata__")
        continue;
      Entry e;
      // A missing dtype is let through as an empty string and only fails in tensor(), if that
      // tensor is ever asked for. A missing shape or offset throws at once.
      e.dtype = v.value("dtype", "");
      for (const auto &d : v.at("shape"))
        e.shape.push_back(d.get<int>());
      e.begin = v.at("data_offsets").at(0).get<size_t>();
      e.end = v.at("data_offsets").at(1).get<size_t>();
      // Checked once here for each entry, so tensor() can add begin and end to data_ without
      // testing them again.
      if (e.begin > e.end || e.end > dataSize_)
        throw std::runtime_error("tensor " + name + " lies outside the data");
      index_[name] = std::move(e);
    }
  } catch (const std::runtime_error &) {
    // Errors thrown above already carry their own message and pass unchanged; the handler below
    // catches the JSON library's exceptions, which are not runtime_errors, and adds the file's
    // name.
    throw;
  } catch (const std::exception &e) {
    throw std::runtime_error("header of " + file.string() + ": " + e.what());
  }
}

SafeTensors::Mapping::~Mapping() {
  if (address)
    ::munmap(address, size);
}

std::vector<int> SafeTensors::shape(const std::string &name) const {
  const auto it = index_.find(name);
  if (it == index_.end())
    throw std::runtime_error("missing tensor " + name);
  return it->second.shape;
}

// Returns a matrix that owns its values, so it stays valid after the SafeTensors object is gone.
// The constructor of DetrDetector relies on this, as its SafeTensors is a local.
cv::Mat SafeTensors::tensor(const std::string &name) const {
  const auto it = index_.find(name);
  if (it == index_.end())
    throw std::runtime_error("missing tensor " + name);
  const Entry &e = it->second;
  if (e.dtype != "F32")
    throw std::runtime_error("tensor " + name + " is not F32");
  // The result has at least two dimensions: a shape of [256] becomes 1 x 256 and a scalar 1 x 1.
  // Biases and norm parameters are thus single rows.
  std::vector<int> dims = e.shape;
  if (dims.empty())
    dims = {1};
  if (dims.size() == 1)
    dims.insert(dims.begin(), 1);
  size_t count = 1;
  for (int d : dims)
    count *= size_t(d);
  // The matrix is sized from the shape but the copy below from the offsets, so both must agree:
  // 256 x 2048 floats need exactly 2,097,152 bytes.
  if (count * sizeof(float) != e.end - e.begin)
    throw std::runtime_error("tensor " + name + " has the wrong size");
  cv::Mat m(int(dims.size()), dims.data(), CV_32F);
  std::memcpy(m.data, data_ + e.begin, e.end - e.begin);
  // The file's pages, once copied, are let go: otherwise they stay resident beside the copy
  // until the whole file is unmapped, and a process's peak holds the model twice.
  static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  // madvise wants a page-aligned start, so it is rounded down and may take in the end of a
  // neighbouring tensor. That costs only a reread: pages of a file mapping that was never written
  // to are loaded again from the file on the next access.
  const uintptr_t from = uintptr_t(data_ + e.begin) & ~(page - 1);
  const uintptr_t to = uintptr_t(data_ + e.end);
  if (to > from)
    ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
  return m;
}

namespace {

// Adds layers to one network, from weights kept in half precision: each convolution's weights
// are made single precision only for the network being built.
class NetBuilder {
public:
  explicit NetBuilder(cv::dnn::Net &net) : net_(net) {}

  // Adds one convolution and, if asked for, its ReLU; returns the id of the last layer added,
  // which is the one the next layer must connect to. The kernel's size and the output channels are
  // read from the weight's shape (outputs, inputs, height, width).
  int conv(const DetrDetector::Conv &c, int input) {
    const cv::Mat weight = widened(c.w);
    cv::dnn::LayerParams lp;
    lp.set("kernel_h", c.w.size[2]);
    lp.set("kernel_w", c.w.size[3]);
    lp.set("stride", c.stride);
    // Half the kernel, rounded down, keeps the map's size at stride 1 for odd kernels: 1 for a 3 x
    // 3 kernel, 0 for 1 x 1.
    lp.set("pad_h", c.w.size[2] / 2);
    lp.set("pad_w", c.w.size[3] / 2);
    lp.set("num_output", c.w.size[0]);
    lp.set("bias_term", true);
    lp.blobs = {weight, c.b};
    const int id = net_.addLayer(name("conv"), "Convolution", lp);
    net_.connect(input, 0, id, 0);
    return c.relu ? relu(id) : id;
  }

  int relu(int input) {
    cv::dnn::LayerParams lp;
    const int id = net_.addLayer(name("relu"), "ReLU", lp);
    net_.connect(input, 0, id, 0);
    return id;
  }

  int maxPool(int input) {
    cv::dnn::LayerParams lp;
    lp.set("pool", "max");
    lp.set("kernel_size", 3);
    lp.set("stride", 2);
    lp.set("pad", 1);
    // Rounding down fixes the size of every later map: a side of 8 gives (8 + 2 - 3) / 2 + 1 = 4,
    // where rounding up would give 5.
    lp.set("ceil_mode", false);
    const int id = net_.addLayer(name("pool"), "Pooling", lp);
    net_.connect(input, 0, id, 0);
    return id;
  }

  // Both inputs must have the same shape. They go to separate input pins, 0 and 1, of the one
  // layer.
  int sum(int a, int b) {
    cv::dnn::LayerParams lp;
    lp.set("operation", "sum");
    const int id = net_.addLayer(name("sum"), "Eltwise", lp);
    net_.connect(a, 0, id, 0);
    net_.connect(b, 0, id, 1);
    return id;
  }

private:
  // The running number keeps layer names unique within a network, which addLayer requires.
  std::string name(const char *kind) { return std::string(kind) + std::to_string(++count_); }
  cv::dnn::Net &net_;
  int count_ = 0;
};

} // namespace

// Merges a convolution with the batch normalisation after it, whose statistics are fixed at
// inference: gamma * (v - mean) / sqrt(var + eps) + beta is v * k + (beta - mean * k). With gamma
// 2, var 4, mean 3 and beta 1, k is about 1 and the bias -2, so v = 5 gives 3 either way.
DetrDetector::Conv DetrDetector::foldedConv(const SafeTensors &st, const std::string &w,
                                            const std::string &bn, int stride, bool relu) {
  cv::Mat weight = st.tensor(w);
  const std::vector<int> s = st.shape(w);
  if (s.size() != 4)
    throw std::runtime_error("weight " + w + " is not 4-D");
  const cv::Mat gamma = st.tensor(bn + ".weight"), beta = st.tensor(bn + ".bias");
  const cv::Mat mean = st.tensor(bn + ".running_mean"), var = st.tensor(bn + ".running_var");
  cv::Mat bias(1, s[0], CV_32F);
  // Weights are stored output channel by output channel, so each channel's factor applies to one
  // unbroken run of inputs x height x width values.
  const size_t per = size_t(s[1]) * s[2] * s[3];
  for (int o = 0; o < s[0]; ++o) {
    const float k = gamma.at<float>(o) / std::sqrt(var.at<float>(o) + kNormEps);
    float *p = weight.ptr<float>() + o * per;
    for (size_t i = 0; i < per; ++i)
      p[i] *= k;
    bias.at<float>(o) = beta.at<float>(o) - mean.at<float>(o) * k;
  }
  return {halved(weight), bias, stride, relu};
}

DetrDetector::DetrDetector(const std::filesystem::path &weights) {
  keepBlasOnCallingThread();
  const SafeTensors st(weights);
  const std::string b = "model.backbone.conv_encoder.model.";
  stem_ = foldedConv(st, b + "conv1.weight", b + "bn1", 2, true);
  // The number of residual blocks in each of the four stages, 16 in all; the names built below
  // follow it.
  const int blocks[4] = {3, 4, 6, 3};
  for (int l = 0; l < 4; ++l)
    for (int i = 0; i < blocks[l]; ++i) {
      const std::string p = b + "layer" + std::to_string(l + 1) + "." + std::to_string(i);
      // Each stage but the first halves the map in its first block. The shortcut there takes the
      // same stride, or the two branches could not be summed.
      const int stride = (i == 0 && l > 0) ? 2 : 1;
      Bottleneck block;
      block.convs[0] = foldedConv(st, p + ".conv1.weight", p + ".bn1", 1, true);
      block.convs[1] = foldedConv(st, p + ".conv2.weight", p + ".bn2", stride, true);
      // No ReLU here or on the shortcut: features() applies it once, after the two are added.
      block.convs[2] = foldedConv(st, p + ".conv3.weight", p + ".bn3", 1, false);
      block.downsample = st.has(p + ".downsample.0.weight");
      if (block.downsample)
        block.shortcut =
            foldedConv(st, p + ".downsample.0.weight", p + ".downsample.1", stride, false);
      blocks_.push_back(std::move(block));
    }

  // Inside this constructor the name hides detail::linear: this one loads a layer and does not
  // apply it. A weight that is not 2-D, such as a 1 x 1 convolution's, is flattened to one row per
  // output so that it can be used as a plain matrix product.
  auto linear = [&](const std::string &p) {
    Linear l{st.tensor(p + ".weight"), st.tensor(p + ".bias")};
    if (l.w.dims != 2)
      l.w = l.w.reshape(1, st.shape(p + ".weight")[0]);
    l.w = halved(l.w);
    return l;
  };
  auto norm = [&](const std::string &p) {
    return Norm{st.tensor(p + ".weight"), st.tensor(p + ".bias")};
  };
  auto attention = [&](const std::string &p) {
    return Attention{linear(p + ".q_proj"), linear(p + ".k_proj"), linear(p + ".v_proj"),
                     linear(p + ".out_proj")};
  };
  proj_ = linear("model.input_projection");
  // The number of layers is taken from the file: counting stops at the first index without an fc1
  // weight. If the names do not match at all, the lists stay empty and the test below throws.
  for (int i = 0; st.has("model.encoder.layers." + std::to_string(i) + ".fc1.weight"); ++i) {
    const std::string p = "model.encoder.layers." + std::to_string(i);
    encoder_.push_back({attention(p + ".self_attn"), norm(p + ".self_attn_layer_norm"),
                        norm(p + ".final_layer_norm"), linear(p + ".fc1"), linear(p + ".fc2")});
  }
  for (int i = 0; st.has("model.decoder.layers." + std::to_string(i) + ".fc1.weight"); ++i) {
    const std::string p = "model.decoder.layers." + std::to_string(i);
    decoder_.push_back({attention(p + ".self_attn"), attention(p + ".encoder_attn"),
                        norm(p + ".self_attn_layer_norm"), norm(p + ".encoder_attn_layer_norm"),
                        norm(p + ".final_layer_norm"), linear(p + ".fc1"), linear(p + ".fc2")});
  }
  if (encoder_.empty() || decoder_.empty())
    throw std::runtime_error("no transformer layers in " + weights.string());
  decoderNorm_ = norm("model.decoder.layernorm");
  queries_ = st.tensor("model.query_position_embeddings.weight");
  classes_ = linear("class_labels_classifier");
  for (int i = 0; i < 3; ++i)
    box_[i] = linear("bbox_predictor.layers." + std::to_string(i));
  // Found out here, when loading, and not as a failed matrix product in the middle of detect(), or
  // as a label read from the wrong column.
  if (queries_.cols != kModel || proj_.w.rows != kModel || classes_.w.rows != kLabelCount + 1)
    throw std::runtime_error("unexpected shapes in " + weights.string());
}

DetrDetector::~DetrDetector() = default;

std::string DetrDetector::labelName(int label) {
  // Class 0 and numbers outside the table give an empty name.
  return label > 0 && label < kLabelCount ? kLabels[label] : "";
}

cv::Mat DetrDetector::features(const cv::Mat &blob) const {
  // Small networks of a few blocks each, built for this call and gone after it: only their
  // weights are held in single precision at a time.
  cv::Mat x;
  {
    cv::dnn::Net net;
    NetBuilder build(net);
    // Id 0 is the network's own input.
    build.maxPool(build.conv(stem_, 0));
    net.setInputsNames({"image"});
    net.setInput(blob);
    x = net.forward();
  }
  // Takes as many consecutive blocks as fit in the weight limit, runs them, and feeds their output
  // to the next group. With blocks of 5, 2 and 4 million weights, the first two form a network of
  // 7 million and the third starts another.
  for (size_t first = 0; first < blocks_.size();) {
    size_t last = first, weights = 0;
    while (last < blocks_.size()) {
      size_t w = blocks_[last].downsample ? blocks_[last].shortcut.w.total() : 0;
      for (const Conv &c : blocks_[last].convs)
        w += c.w.total();
      // The first block of a group is taken whatever its size; without last > first, a block above
      // the limit would leave last at first and the outer loop would never end.
      if (last > first && weights + w > kWeightsPerNetwork)
        break;
      weights += w;
      ++last;
    }
    cv::dnn::Net net;
    NetBuilder build(net);
    int in = 0;
    for (size_t i = first; i < last; ++i) {
      const Bottleneck &block = blocks_[i];
      int y = build.conv(block.convs[0], in);
      y = build.conv(block.convs[1], y);
      y = build.conv(block.convs[2], y);
      // Where the shape does not change, the block's input itself is the shortcut.
      const int shortcut = block.downsample ? build.conv(block.shortcut, in) : in;
      in = build.relu(build.sum(y, shortcut));
    }
    net.setInputsNames({"features"});
    net.setInput(x);
    x = net.forward();
    first = last;
  }
  return x;
}

// Multi-head attention: each query row gets a mean of the value rows, weighted by how well its
// projection matches each key's. Keys and values must have the same number of rows, one pair per
// token; the result has one row per query.
cv::Mat DetrDetector::attend(const Attention &a, const cv::Mat &queries, const cv::Mat &keys,
                             const cv::Mat &values) {
  const int head = kModel / kHeads;
  // Scaling the queries by 1 / sqrt(32), about 0.177, is the same as scaling each score, but
  // touches a smaller matrix when there are many keys.
  const cv::Mat Q = linear(queries, a.q.w, a.q.b) * (1.0 / std::sqrt(double(head)));
  const cv::Mat K = linear(keys, a.k.w, a.k.b), V = linear(values, a.v.w, a.v.b);
  cv::Mat out(queries.rows, kModel, CV_32F);
  for (int h = 0; h < kHeads; ++h) {
    const cv::Range cols(h * head, (h + 1) * head);
    cv::Mat scores;
    cv::gemm(Q.colRange(cols), K.colRange(cols), 1, cv::noArray(), 0, scores, cv::GEMM_2_T);
    softmaxRows(scores);
    // A view into out, already of the product's size and type, so gemm writes straight into this
    // head's columns: head 1 fills columns 32 to 63.
    cv::Mat part = out.colRange(cols);
    cv::gemm(scores, V.colRange(cols), 1, cv::noArray(), 0, part);
  }
  return linear(out, a.o.w, a.o.b);
}

// Two linear layers with a ReLU between, added to x in place. The caller normalises afterwards.
void DetrDetector::feedForward(cv::Mat &x, const Linear &fc1, const Linear &fc2) {
  const cv::Mat h = cv::max(linear(x, fc1.w, fc1.b), 0);
  x += linear(h, fc2.w, fc2.b);
}

std::vector<Detection> DetrDetector::detect(const cv::Mat &rgb, float minScore) const {
  std::vector<Detection> found;
  if (rgb.empty() || rgb.type() != CV_8UC3)
    return found;
  // Never above 1, so small pictures are not enlarged. With inputSide at 1000, a 4000 x 3000
  // picture gets s = 0.25 and is seen at 1000 x 750.
  const double s = std::min(1.0, double(inputSide) / std::max(rgb.cols, rgb.rows));
  cv::Mat small;
  if (s < 1)
    cv::resize(rgb, small, cv::Size(), s, s, cv::INTER_AREA);
  else
    small = rgb;
  cv::Mat f;
  small.convertTo(f, CV_32F, 1.0 / 255);
  // The three values are in the order red, green, blue, so the picture must be RGB. A red of 255
  // becomes 1, then (1 - 0.485) / 0.229, about 2.25.
  cv::subtract(f, cv::Scalar(0.485, 0.456, 0.406), f);
  cv::divide(f, cv::Scalar(0.229, 0.224, 0.225), f);
  const cv::Mat blob = cv::dnn::blobFromImage(f);
  const cv::Mat map = features(blob); // 1 x 2048 x h x w
  const int rows = map.size[2], cols = map.size[3], n = rows * cols;
  // Tokens in row-major order of the map: n x 2048.
  const cv::Mat tokens = cv::Mat(map.size[1], n, CV_32F, const_cast<float *>(map.ptr<float>())).t();
  cv::Mat memory = linear(tokens, proj_.w, proj_.b);
  const cv::Mat pos = positionCode(rows, cols);

  for (const auto &l : encoder_) {
    // The position is added to queries and keys only; the values stay free of it, so it steers
    // where a token looks without being mixed into what it collects. It is added anew in each
    // layer.
    const cv::Mat qk = memory + pos;
    memory += attend(l.self, qk, qk, memory);
    layerNorm(memory, l.n1.g, l.n1.b, kNormEps);
    feedForward(memory, l.fc1, l.fc2);
    layerNorm(memory, l.n2.g, l.n2.b, kNormEps);
  }
  // The encoder's output no longer changes, so the keys are made once for all decoder layers.
  const cv::Mat keys = memory + pos;
  // The queries start out alike, at zero; only the learned rows of queries_, added in each layer,
  // make them look for different objects.
  cv::Mat x = cv::Mat::zeros(kQueries, kModel, CV_32F);
  for (const auto &l : decoder_) {
    const cv::Mat qk = x + queries_;
    x += attend(l.self, qk, qk, x);
    layerNorm(x, l.n1.g, l.n1.b, kNormEps);
    x += attend(l.cross, x + queries_, keys, memory);
    layerNorm(x, l.n2.g, l.n2.b, kNormEps);
    feedForward(x, l.fc1, l.fc2);
    layerNorm(x, l.n3.g, l.n3.b, kNormEps);
  }
  layerNorm(x, decoderNorm_.g, decoderNorm_.b, kNormEps);

  cv::Mat logits = linear(x, classes_.w, classes_.b);
  // Runs over all 92 classes, "no object" included, so a query sure of finding nothing leaves
  // little for the others and falls below minScore.
  softmaxRows(logits);
  cv::Mat box = x;
  for (int i = 0; i < 3; ++i) {
    box = linear(box, box_[i].w, box_[i].b);
    // No ReLU after the last layer: the sigmoid below needs negative values too, or no coordinate
    // could come out under one half.
    if (i < 2)
      box = cv::max(box, 0);
  }
  const double W = rgb.cols, H = rgb.rows;
  for (int q = 0; q < kQueries; ++q) {
    const float *p = logits.ptr<float>(q);
    // The last class is "no object".
    const int best = int(std::max_element(p, p + kLabelCount) - p);
    if (p[best] < minScore || best == 0)
      continue;
    const float *bx = box.ptr<float>(q);
    auto sig = [](float v) { return 1.0 / (1.0 + std::exp(-v)); };
    // The outputs are fractions of the picture, centre and size. Since it was scaled evenly and
    // not padded, they apply directly to the original's size: a centre of 0.5 and a width of 0.2
    // on 1000 pixels give a box from 400 to 600.
    const double cx = sig(bx[0]) * W, cy = sig(bx[1]) * H, w = sig(bx[2]) * W, h = sig(bx[3]) * H;
    cv::Rect2d r(cx - w / 2, cy - h / 2, w, h);
    // A box centred near an edge may reach outside: from -50 and 200 wide, it becomes 0 and 150
    // wide.
    r &= cv::Rect2d(0, 0, rgb.cols, rgb.rows);
    if (r.width <= 0 || r.height <= 0)
      continue;
    found.push_back({r, best, p[best]});
  }
  // The order matters to the loop below, which compares each detection only with those already
  // kept, and so with surer ones. The result also comes out likeliest first.
  std::sort(found.begin(), found.end(),
            [](const Detection &a, const Detection &b) { return a.score > b.score; });
  // The model's queries are trained not to repeat each other, yet now and then two describe
  // one animal, one of them a little wider: the surer is kept, per category.
  std::vector<Detection> kept;
  for (const Detection &d : found) {
    // A box 80 wide inside one 100 wide of the same height overlaps by 0.8 and is dropped; one 60
    // wide overlaps by 0.6 and stays. Different labels on the same spot are both kept.
    const bool repeats = std::any_of(kept.begin(), kept.end(), [&](const Detection &k) {
      return k.label == d.label && iou(k.rect, d.rect) > kRepeatIoU;
    });
    if (!repeats)
      kept.push_back(d);
  }
  return kept;
}

} // namespace qvvision
