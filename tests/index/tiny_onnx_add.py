# Writes a one-node ONNX graph: out = a + b, float32 vectors of any length.
import sys
import onnx
from onnx import TensorProto, helper

a = helper.make_tensor_value_info("a", TensorProto.FLOAT, ["n"])
b = helper.make_tensor_value_info("b", TensorProto.FLOAT, ["n"])
out = helper.make_tensor_value_info("out", TensorProto.FLOAT, ["n"])
graph = helper.make_graph([helper.make_node("Add", ["a", "b"], ["out"])], "tiny_add", [a, b], [out])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
