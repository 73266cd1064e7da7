"""A plain PyTorch training loop in one fresh process, the reference point for tessarok: the same
network (Linear -> [BatchNorm] -> ReLU -> [Dropout] per hidden layer, then a Linear output),
He-normal weights and zero biases, Adam at the same learning rate, a fresh shuffle of the row
order every epoch, mean squared error. precision=64 or 32 picks float64 or float32.
Run by bench/run.R; arguments and RESULT line as in child_common.py."""
import math

import torch

from child_common import allocations_per_batch, child_args, read_workload_data, sizes, timed_call

args = child_args()
torch.set_num_threads(int(args["threads"]))
torch.manual_seed(1)
dtype = torch.float64 if args["precision"] == "64" else torch.float32
hidden = sizes(args["hidden"])
batch_size = int(args["batch"])
batch_norm = args["batch_norm"] == "1"
dropout = float(args["dropout"])
learning_rate = float(args["lr"])

x_values, y_values = read_workload_data(args)
x = torch.from_numpy(x_values).to(dtype)
y = torch.from_numpy(y_values).to(dtype).reshape(-1, 1)


def build_network(n_inputs):
    layers = []
    width = n_inputs
    for units in hidden:
        layers.append(torch.nn.Linear(width, units))
        if batch_norm:
            layers.append(torch.nn.BatchNorm1d(units))
        layers.append(torch.nn.ReLU())
        if dropout > 0:
            layers.append(torch.nn.Dropout(dropout))
        width = units
    layers.append(torch.nn.Linear(width, 1))
    for layer in layers:
        if isinstance(layer, torch.nn.Linear):
            torch.nn.init.kaiming_normal_(layer.weight, nonlinearity="relu")
            torch.nn.init.zeros_(layer.bias)
    return torch.nn.Sequential(*layers).to(dtype)


def train(x, y, epochs):
    network = build_network(x.shape[1])
    optimiser = torch.optim.Adam(network.parameters(), lr=learning_rate)
    network.train()
    rows = x.shape[0]
    for _ in range(epochs):
        order = torch.randperm(rows)
        for first in range(0, rows, batch_size):
            batch = order[first:first + batch_size]
            optimiser.zero_grad(set_to_none=True)
            loss = torch.nn.functional.mse_loss(network(x[batch]), y[batch])
            loss.backward()
            optimiser.step()
    return network


def predict(network, x):
    network.eval()
    with torch.inference_mode():
        return network(x)


if "alloc_epochs" in args:
    allocations_per_batch(lambda epochs: train(x, y, epochs), int(args["alloc_epochs"]),
                          math.ceil(x.shape[0] / batch_size))
elif args["task"] == "train":
    timed_call(lambda: train(x, y, int(args["epochs"])))
else:
    fit_rows = int(args["fit_rows"])
    network = train(x[:fit_rows], y[:fit_rows], 1)
    timed_call(lambda: predict(network, x))
