# Writes a stand-in for the EmbeddingGemma export into a folder: "embed.onnx"
# with its weights in "model_quantized.onnx_data" beside it. Inputs input_ids
# and attention_mask (int64, [batch, sequence]); outputs last_hidden_state
# (a row of a small table per id, ids folded into the table) and
# sentence_embedding (the masked sum of those rows), both float32.
#
#   tiny_embedding_model.py FOLDER [--dim N] [--zero] [--output-name NAME]
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("--dim", type=int, default=24)
parser.add_argument("--rows", type=int, default=4096)
parser.add_argument("--zero", action="store_true")
parser.add_argument("--output-name", default="sentence_embedding")
args = parser.parse_args()

rng = np.random.default_rng(7)
table = np.zeros((args.rows, args.dim), np.float32) if args.zero else rng.standard_normal((args.rows, args.dim)).astype(np.float32)

initializers = [
    numpy_helper.from_array(table, "table"),
    numpy_helper.from_array(np.array([args.rows], np.int64), "rows"),
    numpy_helper.from_array(np.array([2], np.int64), "feature_axis"),
    numpy_helper.from_array(np.array([1], np.int64), "sequence_axis"),
]
nodes = [
    helper.make_node("Mod", ["input_ids", "rows"], ["folded"]),
    helper.make_node("Gather", ["table", "folded"], ["last_hidden_state"], axis=0),
    helper.make_node("Cast", ["attention_mask"], ["mask_float"], to=TensorProto.FLOAT),
    helper.make_node("Unsqueeze", ["mask_float", "feature_axis"], ["mask3"]),
    helper.make_node("Mul", ["last_hidden_state", "mask3"], ["masked"]),
    helper.make_node("ReduceSum", ["masked", "sequence_axis"], [args.output_name], keepdims=0),
]
inputs = [
    helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "sequence"]),
    helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "sequence"]),
]
outputs = [
    helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", args.dim]),
    helper.make_tensor_value_info(args.output_name, TensorProto.FLOAT, ["batch", args.dim]),
]
graph = helper.make_graph(nodes, "tiny_embedding", inputs, outputs, initializers)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
os.makedirs(args.folder, exist_ok=True)
onnx.save_model(model, os.path.join(args.folder, "embed.onnx"), save_as_external_data=True,
                all_tensors_to_one_file=True, location="model_quantized.onnx_data", size_threshold=1024)
