"""scikit-learn's MLPRegressor in one fresh process: Adam at the same learning rate and batch
size, ReLU hidden layers, no weight penalty (alpha=0), no early stopping, and exactly `epochs`
passes (max_iter) because a loss that must improve by more than tol=0 for max_iter + 1 epochs in
a row never stops it first. It cannot express batch normalisation or dropout; its initialisation
is its own (scaled uniform). Float64. Run by bench/run.R; see child_common.py."""
import warnings

from sklearn.exceptions import ConvergenceWarning
from sklearn.neural_network import MLPRegressor

from child_common import child_args, read_workload_data, sizes, timed_call

args = child_args()
x, y = read_workload_data(args)
warnings.filterwarnings("ignore", category=ConvergenceWarning)


def regressor(epochs):
    return MLPRegressor(hidden_layer_sizes=sizes(args["hidden"]), activation="relu",
                        solver="adam", alpha=0.0, batch_size=int(args["batch"]),
                        learning_rate_init=float(args["lr"]), max_iter=epochs, tol=0.0,
                        n_iter_no_change=epochs + 1, early_stopping=False, shuffle=True,
                        random_state=1)


if args["task"] == "train":
    timed_call(lambda: regressor(int(args["epochs"])).fit(x, y))
else:
    fit_rows = int(args["fit_rows"])
    model = regressor(1).fit(x[:fit_rows], y[:fit_rows])
    timed_call(lambda: model.predict(x))
